// ldwarp.render_shot: a sequence through the shot library, with progress and Ctrl-C.
#include "python/shot_binding.h"

#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "python/effect_access.h"
#include "python/errors.h"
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
        raise_value_error("frames must be whole numbers, not " + std::string(py::repr(f)));
      list += (list.empty() ? "" : ",") + std::string(py::str(f));
    }
    if (!list.empty()) return list;
  }
  raise_value_error(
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
  raise_value_error(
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
  if (threads < 0) raise_value_error("threads must be 0 (all cores) or more");
  ldw::result<ldw::shot_plan> plan = ldw::plan_shot(request);
  if (!plan) raise(plan.error());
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
  if (!done) raise(done.error());
  py::list paths;
  for (const std::string& p : written)
    paths.append(p);
  return paths;
}

}  // namespace

void bind_shot(py::module_& m) {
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
