// ldwarp.render_shot: a sequence through the shot library, with progress and Ctrl-C.
#include "python/shot_binding.h"

#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "python/effect_access.h"
#include "python/errors.h"
#include "plates/frame_sequence.h"
#include "python/lens.h"
#include "python/options.h"

namespace py = pybind11;

namespace ldw_python {
namespace {

// None, "1001-1100" (the text of --frames), one frame, or frames in order.
std::string frames_of(const py::object& frames) {
  if (frames.is_none()) return "";
  if (py::isinstance<py::str>(frames)) return frames.cast<std::string>();
  if (py::isinstance<py::int_>(frames) && !py::isinstance<py::bool_>(frames))
    return py::str(frames);
  if (py::isinstance<py::iterable>(frames)) {
    std::string list;
    for (py::handle f : frames) {
      if (!py::isinstance<py::int_>(f) || py::isinstance<py::bool_>(f))
        raise(error_kind::argument,
              "frames must be whole numbers, not " + std::string(py::repr(f)));
      list += (list.empty() ? "" : ",") + std::string(py::str(f));
    }
    if (!list.empty()) return list;
  }
  raise(error_kind::argument,
        "frames must be None, a text such as \"1001-1100\", a frame or a sequence of frames, not " +
            std::string(py::repr(frames)));
}

ldw::file_type data_type_of(const py::object& data_type) {
  if (data_type.is_none()) return ldw::file_type::as_input;
  const std::string t = py::isinstance<py::str>(data_type) ? data_type.cast<std::string>() : "";
  if (t == "uint8") return ldw::file_type::uint8;
  if (t == "uint16") return ldw::file_type::uint16;
  if (t == "half") return ldw::file_type::half;
  if (t == "float") return ldw::file_type::float32;
  raise(error_kind::argument,
        "data_type must be None, \"uint8\", \"uint16\", \"half\" or "
        "\"float\", not " +
            std::string(py::repr(data_type)));
}

py::list render_shot(const std::string& input, const std::string& output, const py::object& frames,
                     const lens& l, const py::object& progress, const py::object& mode,
                     const std::string& path, const py::object& depth, const py::object& overscan,
                     const py::object& data_type, bool per_frame, int threads) {
  ldw::shot_request request;
  request.input = input;
  request.output = output;
  request.frames = frames_of(frames);
  request.overscan = overscan_of(overscan);
  request.path = render_path_of(path);
  request.depth = depth_of(depth);
  request.data_type = data_type_of(data_type);
  request.per_frame = per_frame;
  if (threads < 0) raise(error_kind::argument, "threads must be 0 (all cores) or more");
  ldw::result<ldw::shot_plan> plan = ldw::plan_shot(request);
  if (!plan) raise(error_kind::argument, plan.message());
  const ldw::settings values = with_mode(l.values(), mode);
  std::unique_ptr<ldw::effect> fx = open_effect(threads);

  // Both callbacks run on this thread, between frames, with the GIL taken for the moment they
  // need it. An exception of the progress callback or a signal's (Ctrl-C: KeyboardInterrupt)
  // cancels the shot, and is raised once the frames rendered so far are written.
  std::optional<py::error_already_set> raised;
  std::vector<std::string> written;
  const std::size_t total = plan->frames().size();
  ldw::shot_callbacks callbacks;
  callbacks.frame_written = [&](int, const std::string& file) {
    written.push_back(file);
    if (progress.is_none() || raised) return;
    py::gil_scoped_acquire gil;
    try {
      progress(written.size(), total);
    } catch (py::error_already_set& e) {
      raised = std::move(e);
    }
  };
  callbacks.cancel = [&] {
    if (raised) return true;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) raised = py::error_already_set();
    return raised.has_value();
  };
  ldw::status done;
  {
    py::gil_scoped_release unlocked;
    done = ldw::render_shot(*fx, values, *plan, callbacks);
  }
  if (raised) throw std::move(*raised);
  if (!done) raise_shot_error(done.message());
  py::list paths;
  for (const std::string& p : written)
    paths.append(p);
  return paths;
}

// ldwarp.overscan: the measure of `ldwarp overscan`, as the dict its --json prints.
py::object overscan(const lens& l, int width, int height, const py::object& frames) {
  std::vector<int> list = {0};
  const std::string text = frames_of(frames);
  if (!text.empty()) {
    ldw::result<std::vector<int>> parsed = ldw::parse_frame_list(text);
    if (!parsed) raise(error_kind::argument, parsed.message());
    list = *parsed;
  }
  const std::vector<brax::lens_settings> lenses =
      frames.is_none() ? std::vector<brax::lens_settings>{l.image_values().lens()}
                       : ldw::lenses_of(l.values(), list);
  std::optional<ldw::result<ldw::overscan_measure>> m;
  {
    py::gil_scoped_release unlocked;
    m = ldw::measure_overscan(lenses, width, height);
  }
  if (!*m) raise(error_kind::argument, m->message());
  return py::module_::import("json").attr("loads")(ldw::overscan_json(**m));
}

}  // namespace

void bind_shot(py::module_& m) {
  m.def("overscan", &overscan, py::arg("lens"), py::arg("width"), py::arg("height"), py::kw_only(),
        py::arg("frames") = py::none(), R"doc(
The room a width x height plate needs through the lens, as `ldwarp overscan --json` gives it: a
dict with "remove" (the undistorted frame, a Remove's output and the frame CG is rendered in) and
"apply" (the distorted frame), each with its "bounds" (the plate's area through the lens, plate
pixels), "overscan_px" and "overscan_percent" per side (left, right, top, bottom; negative where
the frame lies inside the plate), "size" and "data_window" (x0, y0, x1, y1: OpenEXR's, the plate
being (0, 0) - (W-1, H-1)), and "auto", what overscan="auto" pads: "padding_px" a side,
"size", "data_window" and the "filmback_cm" that covers it at the plate's centimetres per pixel.
A frame the lens leaves without bounds has "bounded": False and a "problem".

frames: for an animated lens, the frames whose lenses the boxes must all hold (as render_shot
takes them); None: the lens of one image (frame 0). ValueError for a size that is not an image's.
)doc");

  m.def("render_shot", &render_shot, py::arg("input"), py::arg("output"), py::arg("frames"),
        py::arg("lens"), py::arg("progress") = py::none(), py::kw_only(),
        py::arg("mode") = py::none(), py::arg("path") = "smart", py::arg("depth") = py::none(),
        py::arg("overscan") = py::none(), py::arg("data_type") = py::none(),
        py::arg("per_frame") = false, py::arg("threads") = 0, R"doc(
An image file or a frame sequence through the effect, as `ldwarp render` renders it: the first
frame records its sample positions and later frames replay them (per_frame=True renders each
through the effect), every file written to a temporary name and renamed when complete.

input, output: image files, or sequence patterns (plate.%04d.exr, plate.####.exr).
frames: None for one image; "1001-1100", "1001-1100x2", "1,5,9" as for --frames; or frames in
order. progress(done, total) is called after each frame is written. Options as render() and the
command line's: mode, path, depth, overscan, data_type (None, "uint8", "uint16", "half",
"float"), per_frame, threads (0: all cores).

Returns the written files in order. Ctrl-C (or an exception in progress) stops the shot between
frames: the frames written so far stay complete, no partial file is left, and the exception is
raised. Raises ValueError for bad arguments, OSError when a file cannot be read or written,
RuntimeError if the effect fails.
)doc");
}

}  // namespace ldw_python
