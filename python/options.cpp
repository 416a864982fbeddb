#include "python/options.h"

#include "python/errors.h"

namespace py = pybind11;

namespace ldw_python {
namespace {

std::string quoted_repr(const py::handle& v) {
  return std::string(py::repr(v));
}

}  // namespace

ldw::render_path render_path_of(const std::string& path) {
  if (path == "smart") return ldw::render_path::smart;
  if (path == "plain") return ldw::render_path::plain;
  raise(error_kind::argument, "path must be \"smart\" or \"plain\", not \"" + path + "\"");
}

std::optional<ldw::image_depth> depth_of(const py::object& depth) {
  if (depth.is_none()) return std::nullopt;
  std::string text;
  if (py::isinstance<py::int_>(depth) && !py::isinstance<py::bool_>(depth))
    text = py::str(depth);
  else if (py::isinstance<py::str>(depth))
    text = depth.cast<std::string>();
  if (text == "8") return ldw::image_depth::u8;
  if (text == "16") return ldw::image_depth::u16;
  if (text == "float") return ldw::image_depth::f32;
  raise(error_kind::argument, "depth must be None, 8, 16 or \"float\", not " + quoted_repr(depth));
}

std::string overscan_of(const py::object& overscan) {
  if (overscan.is_none()) return "";
  if (py::isinstance<py::int_>(overscan) && !py::isinstance<py::bool_>(overscan))
    return py::str(overscan);
  if (py::isinstance<py::str>(overscan)) return overscan.cast<std::string>();
  raise(error_kind::argument,
        "overscan must be None, a number of pixels or a text such as \"10%\" or \"auto\", not " +
            quoted_repr(overscan));
}

ldw::sample_filter filter_of(const std::string& filter) {
  if (filter == "bilinear") return ldw::sample_filter::bilinear;
  if (filter == "bicubic") return ldw::sample_filter::bicubic;
  if (filter == "lanczos3") return ldw::sample_filter::lanczos3;
  raise(error_kind::argument, "filter \"" + filter +
                                  "\" is not available; the choices are: \"bilinear\", "
                                  "\"bicubic\", \"lanczos3\"");
}

ldw::settings with_mode(const ldw::settings& values, const py::object& mode) {
  ldw::settings out = values;
  if (mode.is_none()) return out;
  const std::string m = py::isinstance<py::str>(mode) ? mode.cast<std::string>() : "";
  if (m != "remove" && m != "apply")
    raise(error_kind::argument, "mode must be \"remove\" or \"apply\", not " + quoted_repr(mode));
  ldw::status s = out.assign(std::string("Distortion Mode=") +
                             (m == "remove" ? "Remove Distortion" : "Apply Distortion"));
  if (!s) raise(error_kind::argument, s.message());
  return out;
}

}  // namespace ldw_python
