// ldwarp.render_shot.
#ifndef LDWARP_PYTHON_SHOT_BINDING_H
#define LDWARP_PYTHON_SHOT_BINDING_H

#include <pybind11/pybind11.h>

namespace ldw_python {

// Adds render_shot to `m`; the arguments after progress are keyword-only.
void bind_shot(pybind11::module_& m);

}  // namespace ldw_python

#endif  // LDWARP_PYTHON_SHOT_BINDING_H
