// ldwarp.solve_chessboard, ldwarp.solve_points, ldwarp.Lens.from_opencv and their Residual.
#ifndef LDWARP_PYTHON_SOLVE_BINDING_H
#define LDWARP_PYTHON_SOLVE_BINDING_H

#include <pybind11/pybind11.h>

namespace ldw_python {

// After bind_lens: from_opencv joins ldwarp.Lens.
void bind_solve(pybind11::module_& m);

}  // namespace ldw_python

#endif  // LDWARP_PYTHON_SOLVE_BINDING_H
