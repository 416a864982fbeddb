// ldwarp.Warp: sample positions recorded once, applied to many images of one size.
#ifndef LDWARP_PYTHON_WARP_BINDING_H
#define LDWARP_PYTHON_WARP_BINDING_H

#include <pybind11/pybind11.h>

namespace ldw_python {

void bind_warp(pybind11::module_& m);

}  // namespace ldw_python

#endif  // LDWARP_PYTHON_WARP_BINDING_H
