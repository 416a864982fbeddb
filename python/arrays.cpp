// ldwarp.render and ldwarp.stmap: numpy arrays through the effect, in memory.
#include "python/arrays.h"

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "python/effect_access.h"
#include "python/errors.h"
#include "python/lens.h"
#include "python/options.h"

namespace py = pybind11;

namespace ldw_python {
namespace {

// The dtype is matched by object identity, not by equality: numpy keeps one object for each
// built-in native type, so an array in the other byte order has a different dtype object and ends
// at the error. Nothing is converted, because a silent cast would change the range the values are
// read in.
ldw::sample_type sample_type_of(const py::array& image) {
  if (image.dtype().is(py::dtype::of<std::uint8_t>())) return ldw::sample_type::uint8;
  if (image.dtype().is(py::dtype::of<std::uint16_t>())) return ldw::sample_type::uint16;
  if (image.dtype().is(py::dtype::of<float>())) return ldw::sample_type::float32;
  raise_value_error("the image's dtype is " + std::string(py::str(image.dtype())) +
                    "; it takes uint8, uint16 or float32");
}

// The library's buffer handed to numpy without a copy: the array owns it from here.
template <class T>
py::array adopt(std::vector<T> data, py::dtype dtype, std::vector<py::ssize_t> shape) {
  // The vector moves to the heap so that its storage outlives this call. The capsule is the
  // array's base object: numpy drops it with the last array or view on the data, and that deletes
  // the vector. Empty strides mean tightly packed C order, so the shape must account for no more
  // elements than the vector holds.
  auto* owned = new std::vector<T>(std::move(data));
  py::capsule free_it(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array(dtype, shape, {}, owned->data(), free_it);
}

py::array render(const py::object& image, const lens& l, const py::object& mode,
                 const std::string& path, const py::object& depth, const py::object& overscan,
                 const std::string& filter, const std::string& alpha, const py::object& threads) {
  // Holds a reference to the array as well as the pointer into it, so the pixels stay alive while
  // the interpreter lock is released below.
  const image_argument in = image_of(image, alpha);
  ldw::pixels_request request;
  request.path = render_path_of(path);
  request.depth = depth_of(depth);
  request.overscan = overscan_of(overscan);
  request.filter = filter_of(filter);
  // Converted here, like every other Python argument, because the block below may not touch Python
  // objects.
  const int thread_count = threads_of(threads);
  ldw::result<ldw::pixels_plan> plan = ldw::plan_pixels(request, in.pixels);
  if (!plan) raise(plan.error());
  const ldw::settings values = with_mode(l.image_values(), mode);

  // Carries either the pixels or the error out of the unlocked block, so that raising happens with
  // the lock held again.
  std::optional<ldw::result<ldw::rendered_pixels>> out;
  {
    // Declared before the lease and so destroyed after it: waiting for an effect, rendering and
    // giving the effect back all happen without the interpreter lock.
    py::gil_scoped_release unlocked;
    ldw::result<effect_lease> lease = effect_lease::take(thread_count);
    if (!lease)
      out = lease.error();
    else
      out = ldw::render_pixels(lease->fx(), values, *plan, in.pixels);
  }
  if (!*out) raise(out->error());
  ldw::rendered_pixels& r = out->value();
  // Only the data is moved out; type, width and height are still readable in whatever order the
  // arguments are evaluated. The size is the result's, not the input's: a 100x50 RGBA image with a
  // border of 10 pixels gives shape (70, 120, 4).
  return adopt(std::move(r.data), dtype_of(r.type), result_shape(in, r.width, r.height));
}

py::array stmap(int width, int height, const lens& l, const py::object& mode,
                const py::object& threads) {
  if (width < 1 || height < 1)
    raise_value_error("the STMap's size must be at least 1x1, not " + std::to_string(width) + "x" +
                      std::to_string(height));
  const ldw::settings values = with_mode(l.image_values(), mode);
  const int thread_count = threads_of(threads);
  // Three floats per pixel, of which st_array keeps two; filled and checked in the same way as in
  // render.
  std::optional<ldw::result<std::vector<float>>> st;
  {
    py::gil_scoped_release unlocked;
    ldw::result<effect_lease> lease = effect_lease::take(thread_count);
    if (!lease)
      st = lease.error();
    else
      st = ldw::stmap_values(lease->fx(), values, width, height);
  }
  if (!*st) raise(st->error());
  return st_array(st->value(), width, height);
}

}  // namespace

py::dtype dtype_of(ldw::sample_type t) {
  switch (t) {
    case ldw::sample_type::uint8:
      return py::dtype::of<std::uint8_t>();
    case ldw::sample_type::uint16:
      return py::dtype::of<std::uint16_t>();
    case ldw::sample_type::float32:
      // Leaves the switch for the return below, which also gives the function a value on every
      // path.
      break;
  }
  return py::dtype::of<float>();
}

image_argument image_of(const py::object& image, const std::string& alpha) {
  const bool premultiplied = premultiplied_of(alpha);
  // Another array-like (a buffer, an object with __array__) as numpy makes an array of it.
  const py::array given = py::array::ensure(image);
  if (!given) throw py::error_already_set();
  image_argument out;
  // Checked on the array as given, before a possible copy into C order, so an unsupported type
  // costs no copy.
  out.pixels.type = sample_type_of(given);
  if (given.ndim() != 2 && given.ndim() != 3)
    raise_value_error("the image must be an (H, W) or (H, W, C) array, not " +
                      std::to_string(given.ndim()) + "-dimensional");
  // A transposed, strided or reversed view is copied into packed rows here; an array already in
  // that layout is used as it is.
  out.array = py::array::ensure(given, py::array::c_style);
  if (!out.array) throw py::error_already_set();
  out.two_dimensional = given.ndim() == 2;
  const py::ssize_t h = out.array.shape(0), w = out.array.shape(1);
  const py::ssize_t c = out.two_dimensional ? 1 : out.array.shape(2);
  // Guards the narrowing to int below and nothing else: a zero size or an unusual channel count
  // passes through.
  if (h > INT_MAX || w > INT_MAX || c > INT_MAX)
    raise_value_error("the image is too large: shape " +
                      std::string(py::repr(py::getattr(given, "shape"))));
  out.pixels.height = static_cast<int>(h);
  out.pixels.width = static_cast<int>(w);
  out.pixels.channels = static_cast<int>(c);
  // Points into out.array's buffer, so it is valid only while that member, or another reference to
  // the array, lives.
  out.pixels.data = out.array.data();
  out.pixels.premultiplied = premultiplied;
  return out;
}

// Keeps the caller's dimensions: an (H, W) input gives (H, W), while (H, W, 1) keeps its last axis
// although both have one channel.
std::vector<py::ssize_t> result_shape(const image_argument& image, int width, int height) {
  if (image.two_dimensional) return {py::ssize_t{height}, py::ssize_t{width}};
  return {py::ssize_t{height}, py::ssize_t{width}, py::ssize_t{image.pixels.channels}};
}

// The memory is not initialised; the caller has to write every element.
py::array new_result(const image_argument& image, int width, int height) {
  return py::array(dtype_of(image.pixels.type), result_shape(image, width, height));
}

// Expects 3 * width * height floats, since the shape is not compared with the vector's size. Two
// pixels {s0, t0, b0, s1, t1, b1} become {s0, t0, s1, t1}: 6 / 3 * 2 = 4 floats.
py::array st_array(const std::vector<float>& rgb, int width, int height) {
  // R and G of the map's three channels.
  std::vector<float> s_t(rgb.size() / 3 * 2);
  for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
    s_t[2 * i] = rgb[3 * i];
    s_t[2 * i + 1] = rgb[3 * i + 1];
  }
  return adopt(std::move(s_t), py::dtype::of<float>(),
               {py::ssize_t{height}, py::ssize_t{width}, py::ssize_t{2}});
}

void bind_arrays(py::module_& m) {
  // The names and defaults pair with render's parameters by position, so both lists must change
  // together. Arguments after kw_only, here alpha and threads, can be passed only by name.
  m.def("render", &render, py::arg("image"), py::arg("lens"), py::arg("mode") = py::none(),
        py::arg("path") = "smart", py::arg("depth") = py::none(), py::arg("overscan") = py::none(),
        py::arg("filter") = "bilinear", py::kw_only(), py::arg("alpha") = "premultiplied",
        py::arg("threads") = py::none(), R"doc(
The image through the effect, as `ldwarp render` renders a file holding the same pixels.

image: an (H, W) or (H, W, C) array of uint8, uint16 (0..65535) or float32; C = 1 (grey),
2 (grey, alpha), 3 (RGB) or 4 (RGBA); without alpha the image is opaque. Any memory layout.
alpha: "premultiplied" (default: colour premultiplied by alpha, as OpenImageIO hands over every
file it reads, and as OpenEXR stores it) or "straight"; the result is in the same form. A
premultiplied array renders as `ldwarp render` renders a file of associated alpha (OpenEXR)
holding it, a straight one as a file of straight alpha (PNG).
mode: "remove" or "apply" the distortion; None (default) the lens's "Distortion Mode", whose
default is remove. path: "smart" or "plain" (8 bits only). depth: the working depth, 8, 16 or
"float"; None takes it from the dtype (8 bits for uint8, float otherwise). overscan: a
transparent border around the image, N pixels or "P%" of its size, or "auto" (what the lens needs to
keep every pixel: ldwarp.overscan's "auto"), kept in the result. filter: "bilinear" (the effect's
own sampling), "bicubic" (Catmull-Rom) or "lanczos3". threads: the threads the render may use, None
or 0 for all cores. The GIL is released while it renders: calls on several threads run at once.

An animated lens renders as its frame 0 (`lens.at(frame)` for another). Returns a new array of
the input's dtype, channels and dimensions, larger by the overscan border. For many images of
one size, ldwarp.Warp computes the sample positions once.
Raises ValueError for bad arguments, RuntimeError if the effect fails.
)doc");
  m.def("stmap", &stmap, py::arg("width"), py::arg("height"), py::arg("lens"),
        py::arg("mode") = py::none(), py::kw_only(), py::arg("threads") = py::none(), R"doc(
The effect's sample positions as an (H, W, 2) float32 array of (s, t): s = (x + 0.5) / W and
t = 1 - (y + 0.5) / H for the sample position (x, y) of each output pixel in layer pixels
(pixel (i, j) centred at integer (i, j), y down; an STMap's origin is bottom left): the R and G
channels of `ldwarp stmap`. mode and threads as for render().
)doc");
}

}  // namespace ldw_python
