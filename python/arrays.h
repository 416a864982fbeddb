// ldwarp.render and ldwarp.stmap.
#ifndef LDWARP_PYTHON_ARRAYS_H
#define LDWARP_PYTHON_ARRAYS_H

#include <pybind11/pybind11.h>

namespace ldw_python {

void bind_arrays(pybind11::module_& m);

}  // namespace ldw_python

#endif  // LDWARP_PYTHON_ARRAYS_H
