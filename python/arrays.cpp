// ldwarp.render and ldwarp.stmap: numpy arrays through the effect, in memory.
#include <cstring>
#include <memory>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "python/arrays.h"
#include "python/effect_access.h"
#include "python/errors.h"
#include "python/lens.h"
#include "python/options.h"

namespace py = pybind11;

namespace ldw_python {
namespace {

ldw::sample_type sample_type_of(const py::array& image) {
  if (image.dtype().is(py::dtype::of<std::uint8_t>())) return ldw::sample_type::uint8;
  if (image.dtype().is(py::dtype::of<std::uint16_t>())) return ldw::sample_type::uint16;
  if (image.dtype().is(py::dtype::of<float>())) return ldw::sample_type::float32;
  raise_value_error("the image's dtype is " + std::string(py::str(image.dtype())) +
                    "; it takes uint8, uint16 or float32");
}

py::dtype dtype_of(ldw::sample_type t) {
  switch (t) {
    case ldw::sample_type::uint8:
      return py::dtype::of<std::uint8_t>();
    case ldw::sample_type::uint16:
      return py::dtype::of<std::uint16_t>();
    case ldw::sample_type::float32:
      break;
  }
  return py::dtype::of<float>();
}

// The library's buffer handed to numpy without a copy: the array owns it from here.
template <class T>
py::array adopt(std::vector<T> data, py::dtype dtype, std::vector<py::ssize_t> shape) {
  auto* owned = new std::vector<T>(std::move(data));
  py::capsule free_it(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array(dtype, shape, {}, owned->data(), free_it);
}

py::array render(const py::array& image, const lens& l, const py::object& mode,
                 const std::string& path, const py::object& depth, const py::object& overscan,
                 const std::string& filter) {
  const ldw::sample_type type = sample_type_of(image);
  if (image.ndim() != 3)
    raise_value_error("the image must be an (H, W, C) array, not " + std::to_string(image.ndim()) +
                      "-dimensional");
  const py::array pixels = py::array::ensure(image, py::array::c_style);
  ldw::pixel_buffer in;
  in.height = static_cast<int>(pixels.shape(0));
  in.width = static_cast<int>(pixels.shape(1));
  in.channels = static_cast<int>(pixels.shape(2));
  in.type = type;
  in.data = pixels.data();
  ldw::pixels_request request;
  request.path = render_path_of(path);
  request.depth = depth_of(depth);
  request.overscan = overscan_of(overscan);
  request.filter = filter_of(filter);
  ldw::result<ldw::pixels_plan> plan = ldw::plan_pixels(request, in);
  if (!plan) raise(plan.error());
  const ldw::settings values = with_mode(l.image_values(), mode);

  std::optional<ldw::result<ldw::rendered_pixels>> out;
  {
    py::gil_scoped_release unlocked;
    shared_effect effect = use_shared_effect();
    out = ldw::render_pixels(effect.fx, values, *plan, in);
  }
  if (!*out) raise(out->error());
  ldw::rendered_pixels& r = out->value();
  return adopt(std::move(r.data), dtype_of(r.type),
               {py::ssize_t{r.height}, py::ssize_t{r.width}, py::ssize_t{r.channels}});
}

py::array stmap(int width, int height, const lens& l, const py::object& mode) {
  if (width < 1 || height < 1)
    raise_value_error("the STMap's size must be at least 1x1, not " + std::to_string(width) + "x" +
                      std::to_string(height));
  const ldw::settings values = with_mode(l.image_values(), mode);
  std::optional<ldw::result<std::vector<float>>> st;
  std::vector<float> s_t;
  {
    py::gil_scoped_release unlocked;
    {
      shared_effect effect = use_shared_effect();
      st = ldw::stmap_values(effect.fx, values, width, height);
    }
    if (st->ok()) {
      // R and G of the map's three channels.
      const std::vector<float>& rgb = st->value();
      s_t.resize(rgb.size() / 3 * 2);
      for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
        s_t[2 * i] = rgb[3 * i];
        s_t[2 * i + 1] = rgb[3 * i + 1];
      }
    }
  }
  if (!*st) raise(st->error());
  return adopt(std::move(s_t), py::dtype::of<float>(),
               {py::ssize_t{height}, py::ssize_t{width}, py::ssize_t{2}});
}

}  // namespace

void bind_arrays(py::module_& m) {
  m.def("render", &render, py::arg("image"), py::arg("lens"), py::arg("mode") = py::none(),
        py::arg("path") = "smart", py::arg("depth") = py::none(), py::arg("overscan") = py::none(),
        py::arg("filter") = "bilinear", R"doc(
The image through the effect, as `ldwarp render` renders a file holding the same pixels.

image: an (H, W, C) array of uint8, uint16 (0..65535) or float32; C = 1 (grey), 2 (grey, alpha),
3 (RGB) or 4 (RGBA), alpha straight (not premultiplied); without alpha the image is opaque.
mode: "remove" or "apply" the distortion; None (default) the lens's "Distortion Mode", whose
default is remove. path: "smart" or "plain" (8 bits only). depth: the working depth, 8, 16 or
"float"; None takes it from the dtype. overscan: a transparent border around the image, N pixels
or "P%" of its size, or "auto" (what the lens needs to keep every pixel: ldwarp.overscan's
"auto"), kept in the result. filter: "bilinear" (the effect's own sampling), "bicubic" (Catmull-Rom) or "lanczos3".

Returns an array of the input's dtype and channels, larger by the overscan border.
Raises ValueError for bad arguments, RuntimeError if the effect fails.
)doc");
  m.def("stmap", &stmap, py::arg("width"), py::arg("height"), py::arg("lens"),
        py::arg("mode") = py::none(), R"doc(
The effect's sample positions as an (H, W, 2) float32 array of (s, t): s = (x + 0.5) / W and
t = 1 - (y + 0.5) / H for the sample position (x, y) of each output pixel (origin bottom left):
the R and G channels of `ldwarp stmap`. mode as for render().
)doc");
}

}  // namespace ldw_python
