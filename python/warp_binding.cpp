// ldwarp.Warp: the sample positions of one render recorded once (the shot library's recorded
// warp), applied to any number of images of one size.
#include "python/warp_binding.h"

#include <optional>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/arrays.h"
#include "python/effect_access.h"
#include "python/errors.h"
#include "python/lens.h"
#include "python/options.h"

namespace py = pybind11;

namespace ldw_python {
namespace {

// What a Warp was made with, which is all its pickle holds: unpickling records it again.
struct warp_recipe {
  lens l;
  int width = 0;
  int height = 0;
  // Mode and overscan stay the Python objects the caller passed, so the repr and the pickle can
  // give them back unchanged; the constructor turns them into settings.
  py::object mode;
  py::object overscan;
  std::string filter;
  // Empty means no frame was asked for, which is kept apart from frame 0: empty reads the lens's
  // image_values(), 0 reads values().at(0).
  std::optional<int> frame;
};

// Pairs the recipe with the positions recorded from it. Both are set in the constructor and handed
// out only as const references, which is what lets several threads apply one warp without a lock.
class warp {
 public:
  explicit warp(warp_recipe recipe);

  const warp_recipe& recipe() const { return recipe_; }
  const ldw::pixels_warp& recorded() const { return *recorded_; }

 private:
  warp_recipe recipe_;
  // Optional because the positions exist only once the constructor body has run. recorded()
  // dereferences it without a check, so the constructor must not finish with this empty.
  std::optional<ldw::pixels_warp> recorded_;
};

// Works in two stages. The recipe's Python objects are first turned into plain C++ values while
// the GIL is held; the recording then runs on those values alone with the GIL released. Anything
// new that reads mode or overscan belongs in the first stage.
warp::warp(warp_recipe r) : recipe_(std::move(r)) {
  if (recipe_.width < 1 || recipe_.height < 1)
    raise_value_error("a warp's size must be at least 1x1, not " + std::to_string(recipe_.width) +
                      "x" + std::to_string(recipe_.height));
  const ldw::settings values = with_mode(
      recipe_.frame ? recipe_.l.values().at(*recipe_.frame) : recipe_.l.image_values(),
      recipe_.mode);
  ldw::pixels_request request;
  request.overscan = overscan_of(recipe_.overscan);
  request.filter = filter_of(recipe_.filter);
  // Declared outside the unlocked block so that the outcome outlives it: an error is carried out
  // as a value and becomes a Python exception only when the GIL is held again.
  std::optional<ldw::result<ldw::pixels_warp>> made;
  {
    py::gil_scoped_release unlocked;
    // Declared after the GIL release, so it is destroyed first: the effect is given back before
    // this thread waits for the GIL.
    ldw::result<effect_lease> lease = effect_lease::take(0);
    if (!lease)
      made = lease.error();
    else
      made = ldw::record_pixels_warp(lease->fx(), values, request, recipe_.width, recipe_.height);
  }
  // The inner star opens the optional, which both branches above have filled; the test is on the
  // result inside it.
  if (!*made) raise(made->error());
  recorded_ = std::move(made->value());
}

// Checks everything about the image and the output array before the unlocked call, because that
// call gets only a raw destination pointer and can't check its size or layout itself.
py::array apply(const warp& w, const py::object& image, const std::string& alpha,
                const py::object& threads, const py::object& out) {
  const image_argument in = image_of(image, alpha);
  const int thread_count = threads_of(threads);
  const ldw::pixels_warp& recorded = w.recorded();
  // Both sides must match exactly, since the positions were recorded for one size: a 1920x1080
  // warp refuses a 1080x1920 image.
  if (in.pixels.width != recorded.width() || in.pixels.height != recorded.height())
    raise_value_error("this warp takes images of " + std::to_string(recorded.width()) + "x" +
                      std::to_string(recorded.height()) + " pixels (W x H), not " +
                      std::to_string(in.pixels.width) + "x" + std::to_string(in.pixels.height));
  if (in.pixels.channels < 1 || in.pixels.channels > 4)
    raise_value_error("the image has " + std::to_string(in.pixels.channels) +
                      " channels; it takes 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA)");
  py::array result;
  if (out.is_none()) {
    result = new_result(in, recorded.output_width(), recorded.output_height());
  } else {
    const py::dtype dtype = dtype_of(in.pixels.type);
    const std::vector<py::ssize_t> shape =
        result_shape(in, recorded.output_width(), recorded.output_height());
    // The type test has to come before the reinterpret_borrow below, which takes over the object
    // without checking what it is.
    if (!py::isinstance<py::array>(out))
      raise_value_error("out must be a numpy array, not " +
                        std::string(py::str(py::type::of(out).attr("__name__"))));
    result = py::reinterpret_borrow<py::array>(out);
    // The dtype is compared by object identity, so a float32 array of the other byte order is
    // refused. C order is required because no strides are passed on: a view such as a[:, ::2]
    // fails here.
    const bool fits = result.dtype().is(dtype) &&
                      std::vector<py::ssize_t>(result.shape(), result.shape() + result.ndim()) ==
                          shape &&
                      (result.flags() & py::array::c_style) != 0 && result.writeable();
    if (!fits)
      raise_value_error("out must be a writeable C-contiguous " + std::string(py::str(py::object(dtype))) +
                        " array of shape " + std::string(py::repr(py::cast(shape))));
    // numpy compares only the memory bounds here, so two interleaved views of one buffer can be
    // refused even if they have no byte in common. A real overlap would let written results change
    // pixels still to be read.
    if (py::module_::import("numpy").attr("may_share_memory")(result, in.array).cast<bool>())
      raise_value_error("out must not share memory with the image");
  }
  // Fetched while the GIL is still held, as it goes through the Python array. The local result
  // holds a reference, so the buffer stays alive during the unlocked call.
  void* dst = result.mutable_data();
  ldw::status done;
  {
    py::gil_scoped_release unlocked;
    done = ldw::warp_pixels(recorded, in.pixels, dst, thread_count);
  }
  if (!done) raise(done.error());
  return result;
}

}  // namespace

void bind_warp(py::module_& m) {
  py::class_<warp>(m, "Warp", R"doc(
The sample positions of a render, computed once for images of one size and applied to any number
of them: each result the bytes of ldwarp.render of that image with the same lens and settings
(the smart path, the depth of the image's dtype), without the lens arithmetic.

    warp = ldwarp.Warp(lens, 1920, 1080, overscan="10%")
    for plate in plates:
        flat = warp(plate)                   # as ldwarp.render(plate, lens, overscan="10%")

width, height: the images it takes, in pixels. mode, overscan and filter as for render();
frame: the frame of an animated lens (None: its frame 0, as render() takes it). The lens's
settings are taken when the warp is made. A Warp is read only once made: threads may apply one
warp at the same time, each call with the GIL released. It pickles (as what it was made with;
unpickling computes the positions again).
)doc")
      .def(py::init([](const lens& l, int width, int height, const py::object& mode,
                       const py::object& overscan, const std::string& filter,
                       const py::object& frame) {
             // The frame starts empty and is converted only when given, because frame_of is meant
             // for a real value and None has to stay distinguishable in the recipe.
             warp_recipe r{l, width, height, mode, overscan, filter, std::nullopt};
             if (!frame.is_none()) r.frame = frame_of(frame);
             return warp(std::move(r));
           }),
           py::arg("lens"), py::arg("width"), py::arg("height"), py::kw_only(),
           py::arg("mode") = py::none(), py::arg("overscan") = py::none(),
           py::arg("filter") = "bilinear", py::arg("frame") = py::none())
      .def("__call__", &apply, py::arg("image"), py::kw_only(), py::arg("alpha") = "premultiplied",
           py::arg("threads") = py::none(), py::arg("out") = py::none(), R"doc(
The image through the warp: an (H, W) or (H, W, C) array of uint8, uint16 or float32 of the
warp's size, C = 1..4; alpha "premultiplied" (default) or "straight" as for render(); threads
None or 0 for all cores. Returns a new array of the input's dtype and channels, larger by the
overscan border, or fills `out` (a C-contiguous array of that shape and dtype) and returns it.
)doc")
      .def(
          "stmap",
          [](const warp& w) {
            // The shape comes from the output size, not the image size, because there is one
            // position for each output pixel, border included.
            const ldw::pixels_warp& r = w.recorded();
            return st_array(ldw::pixels_warp_stmap(r), r.output_width(), r.output_height());
          },
          R"doc(
The warp's sample positions as an (H', W', 2) float32 STMap of (s, t) over its output (the
image with its overscan border), as ldwarp.stmap() gives them.
)doc")
      .def_property_readonly(
          "lens", [](const warp& w) { return w.recipe().l; }, "The lens it was made with.")
      .def_property_readonly(
          "width", [](const warp& w) { return w.recipe().width; }, "The width of its images.")
      .def_property_readonly(
          "height", [](const warp& w) { return w.recipe().height; }, "The height of its images.")
      .def_property_readonly(
          "output_size",
          [](const warp& w) {
            return py::make_tuple(w.recorded().output_width(), w.recorded().output_height());
          },
          "(width, height) of its results: larger than the images by the overscan border.")
      .def("__repr__",
           [](const warp& w) {
             const warp_recipe& r = w.recipe();
             // Options at their default are left out: Warp(lens, 1920, 1080, overscan="10%")
             // prints the lens's own repr, then 1920, 1080, overscan='10%'.
             std::string s = "ldwarp.Warp(" + std::string(py::repr(py::cast(r.l))) + ", " +
                             std::to_string(r.width) + ", " + std::to_string(r.height);
             if (!r.mode.is_none()) s += ", mode=" + std::string(py::repr(r.mode));
             if (!r.overscan.is_none()) s += ", overscan=" + std::string(py::repr(r.overscan));
             if (r.filter != "bilinear") s += ", filter='" + r.filter + "'";
             // Tests whether a frame is present, not its value, so frame=0 is printed too.
             if (r.frame) s += ", frame=" + std::to_string(*r.frame);
             return s + ")";
           })
      .def(py::pickle(
          [](const warp& w) {
            const warp_recipe& r = w.recipe();
            // The order here is the format that the loader below reads by index, so a new field
            // must be added in both places and in the size test. The two casts to py::object give
            // the conditional a single type.
            return py::make_tuple(r.l, r.width, r.height, r.mode, r.overscan, r.filter,
                                  r.frame ? py::object(py::int_(*r.frame)) : py::object(py::none()));
          },
          [](const py::tuple& t) {
            if (t.size() != 7) raise_value_error("not the pickled state of a Warp");
            warp_recipe r{t[0].cast<lens>(), t[1].cast<int>(), t[2].cast<int>(), t[3], t[4],
                          t[5].cast<std::string>(), std::nullopt};
            if (!t[6].is_none()) r.frame = frame_of(t[6]);
            // Goes through the same constructor as a call from Python, so the size check and the
            // conversion of the options apply to unpickled values as well.
            return warp(std::move(r));
          }));
}

}  // namespace ldw_python
