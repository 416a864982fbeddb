// ldwarp.render and ldwarp.stmap, and the image arrays they and ldwarp.Warp take and give.
#ifndef LDWARP_PYTHON_ARRAYS_H
#define LDWARP_PYTHON_ARRAYS_H

#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "shot/shot.h"

namespace ldw_python {

// An image argument: (H, W) grey or (H, W, C), uint8, uint16 or float32, as the library's pixels.
struct image_argument {
  pybind11::array array;  // C-contiguous (a copy when the caller's was not), kept for `pixels`
  ldw::pixel_buffer pixels;
  bool two_dimensional = false;  // (H, W): results are (H', W') too
};
// ValueError for another dtype or shape, or an `alpha` that is not "premultiplied" or "straight".
image_argument image_of(const pybind11::object& image, const std::string& alpha);

// numpy's dtype of a sample type.
pybind11::dtype dtype_of(ldw::sample_type type);

// The shape of a result of `width` x `height` pixels for `image`.
std::vector<pybind11::ssize_t> result_shape(const image_argument& image, int width, int height);

// A new array for a result of `width` x `height` pixels like `image`.
pybind11::array new_result(const image_argument& image, int width, int height);

// The STMap's (s, t) of the library's three floats per pixel, as an (H, W, 2) float32 array.
pybind11::array st_array(const std::vector<float>& rgb, int width, int height);

void bind_arrays(pybind11::module_& m);

}  // namespace ldw_python

#endif  // LDWARP_PYTHON_ARRAYS_H
