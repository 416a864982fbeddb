// The ldwarp Python module: the shot library and the lens model for numpy arrays. Every call goes
// to the library; this module only converts between Python and its types.
#include <pybind11/pybind11.h>

#include "base/version.h"
#include "python/arrays.h"
#include "python/effect_access.h"
#include "python/lens.h"
#include "python/shot_binding.h"
#include "python/solve_binding.h"
#include "python/warp_binding.h"

PYBIND11_MODULE(_ldwarp, m) {
  m.doc() = R"doc(
Lens distortion for compositing: the lens model on points, the effect on numpy images, STMaps and
frame sequences, and the lens solve from chessboard views, OpenCV calibrations or point pairs,
with the results of the `ldwarp` command line, bit for bit.
)doc";
  m.attr("__version__") = LDWARP_VERSION;
  m.def("effect_module", &ldw_python::effect_module_path,
        "The path of the effect module this module loads.");
  ldw_python::bind_lens(m);
  ldw_python::bind_arrays(m);
  ldw_python::bind_warp(m);
  ldw_python::bind_shot(m);
  ldw_python::bind_solve(m);
}
