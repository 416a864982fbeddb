/*
 * Converts the loosely typed arguments of the Python calls into the texts, numbers and enums the
 * shot library takes, raising an error that quotes a refused value. Most render options are kept
 * as text, so their converters return option text; where a call needs the enum, the same text is
 * turned into it. set_own_form ties the converters to option keys: it writes one option and
 * returns true, or returns false so that its caller falls back on the type's plain form. No state
 * is kept between calls apart from that constant table of converters.
 */
#include "python/options.h"

#include <functional>
#include <map>

#include "python/errors.h"

namespace py = pybind11;

namespace ldw_python {
namespace {

std::string quoted_repr(const py::handle& v) {
  return std::string(py::repr(v));
}

// The option text of a depth: "", "8", "16" or "float".
std::string depth_text_of(const py::object& depth) {
  if (depth.is_none()) return "";
  std::string text;
  if (py::isinstance<py::int_>(depth) && !py::isinstance<py::bool_>(depth))
    text = py::str(depth);
  else if (py::isinstance<py::str>(depth))
    text = depth.cast<std::string>();
  // Numbers and texts meet here in one form: 8 and "8" both pass, while 32 gives "32" and 8.0
  // leaves the text empty, so both raise. An empty str is refused as well; only None means not
  // given.
  if (text == "8" || text == "16" || text == "float") return text;
  raise_value_error("depth must be None, 8, 16 or \"float\", not " + quoted_repr(depth));
}

// The option text of a data type: "" (the input's), "uint8", "uint16", "half" or "float".
std::string data_type_text_of(const py::object& data_type) {
  if (data_type.is_none()) return "";
  // Anything but a str becomes the empty text, which matches no name below and so ends in the
  // error.
  const std::string t = py::isinstance<py::str>(data_type) ? data_type.cast<std::string>() : "";
  if (t == "uint8" || t == "uint16" || t == "half" || t == "float") return t;
  raise_value_error(
      "data_type must be None, \"uint8\", \"uint16\", \"half\" or "
      "\"float\", not " +
      quoted_repr(data_type));
}

// A value that must be of type T, as a typed argument of a binding takes it.
template <class T>
T typed(const py::object& value, const char* key, const char* kind) {
  // Loading with conversion on accepts what a typed pybind11 argument would, such as an
  // integer-like object for an int. Loading by hand lets the error name the keyword.
  py::detail::make_caster<T> caster;
  if (!caster.load(value, true))
    throw py::type_error(std::string(key) + " must be " + kind + ", not " + quoted_repr(value));
  return py::detail::cast_op<T>(std::move(caster));
}

}  // namespace

bool premultiplied_of(const std::string& alpha) {
  if (alpha == "premultiplied") return true;
  if (alpha == "straight") return false;
  raise_value_error("alpha must be \"premultiplied\" or \"straight\", not \"" + alpha + "\"");
}

int threads_of(const py::object& threads) {
  if (threads.is_none()) return 0;
  // A value outside int's range fails the conversion and raises TypeError; a negative one converts
  // and gets the ValueError below.
  const int n = typed<int>(threads, "threads", "None or a whole number");
  if (n < 0) raise_value_error("threads must be 0 (all cores) or more, not " + std::to_string(n));
  return n;
}

std::string path_of(const py::object& path, const char* what) {
  // The type is tested before fsdecode so that the error names the argument. fsdecode then brings
  // all three forms to one str.
  const py::object os = py::module_::import("os");
  if (!py::isinstance<py::str>(path) && !py::isinstance<py::bytes>(path) &&
      !py::isinstance(path, os.attr("PathLike")))
    throw py::type_error(std::string(what) + " must be a path (str, bytes or os.PathLike), not " +
                         quoted_repr(path));
  return os.attr("fsdecode")(path).cast<std::string>();
}

ldw::render_path render_path_of(const std::string& path) {
  if (path == "smart") return ldw::render_path::smart;
  if (path == "plain") return ldw::render_path::plain;
  raise_value_error("path must be \"smart\" or \"plain\", not \"" + path + "\"");
}

std::string frames_of(const py::object& frames, const char* key) {
  if (frames.is_none()) return "";
  // A str is iterable too, so it must be taken before the iterable case, which would walk its
  // letters. Its syntax is not checked here.
  if (py::isinstance<py::str>(frames)) return frames.cast<std::string>();
  if (py::isinstance<py::int_>(frames) && !py::isinstance<py::bool_>(frames))
    return py::str(frames);
  if (py::isinstance<py::iterable>(frames)) {
    std::string list;
    for (py::handle f : frames) {
      // A bool is a subclass of int in Python, so it has to be refused by name.
      if (!py::isinstance<py::int_>(f) || py::isinstance<py::bool_>(f))
        raise_value_error(std::string(key) + " must be whole numbers, not " +
                          std::string(py::repr(f)));
      // The order and any duplicates are kept: [1001, 1005, 1002] gives "1001,1005,1002".
      list += (list.empty() ? "" : ",") + std::string(py::str(f));
    }
    // An empty sequence must not return its empty text, which would read as None; it goes on to
    // the error.
    if (!list.empty()) return list;
  }
  raise_value_error(std::string(key) +
                    " must be None, a text such as \"1001-1100\", a frame or a sequence of "
                    "frames, not " +
                    std::string(py::repr(frames)));
}

std::optional<ldw::image_depth> depth_of(const py::object& depth) {
  return ldw::depth_named(depth_text_of(depth));
}

namespace {

// The option text of an overscan: N pixels or a text ("P%", "auto"); `kinds` says which in the
// message.
std::string overscan_text_of(const py::object& value, const char* key, const char* kinds) {
  if (value.is_none()) return "";
  // A number becomes its digits, 24 giving "24"; neither its range nor the syntax of a text is
  // checked here.
  if (py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value)) return py::str(value);
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  raise_value_error(std::string(key) + " must be None, a number of pixels or a text such as " +
                    kinds + ", not " + quoted_repr(value));
}

}  // namespace

std::string overscan_of(const py::object& overscan) {
  return overscan_text_of(overscan, "overscan", "\"10%\" or \"auto\"");
}

ldw::sample_filter filter_of(const std::string& filter) {
  if (filter == "bilinear") return ldw::sample_filter::bilinear;
  if (filter == "bicubic") return ldw::sample_filter::bicubic;
  if (filter == "lanczos3") return ldw::sample_filter::lanczos3;
  raise_value_error("filter \"" + filter +
                    "\" is not available; the choices are: \"bilinear\", "
                    "\"bicubic\", \"lanczos3\"");
}

ldw::settings with_mode(const ldw::settings& values, const py::object& mode) {
  // The change is made to a copy, so the lens the values came from keeps its own mode.
  ldw::settings out = values;
  if (mode.is_none()) return out;
  const std::string m = py::isinstance<py::str>(mode) ? mode.cast<std::string>() : "";
  if (m != "remove" && m != "apply")
    raise_value_error("mode must be \"remove\" or \"apply\", not " + quoted_repr(mode));
  ldw::status s = out.assign(std::string("Distortion Mode=") +
                             (m == "remove" ? "Remove Distortion" : "Apply Distortion"));
  if (!s) raise(s.error());
  return out;
}

bool set_own_form(ldw::render_options& options, const std::string& key, const py::object& value) {
  using setter = std::function<void(ldw::render_options&, const py::object&)>;
  // Built on the first call and only read afterwards. A key belongs here when its Python form
  // differs from the plain form or needs a check of its own.
  static const std::map<std::string, setter> forms = {
      {"threads", [](ldw::render_options& o, const py::object& v) { o.threads = threads_of(v); }},
      {"path",
       [](ldw::render_options& o, const py::object& v) {
         // The text is stored first, then converted only for the error a wrong name raises; the
         // enum is dropped. After an error the options hold the refused text, so they must be
         // discarded.
         o.path = typed<std::string>(v, "path", "a text");
         render_path_of(o.path);
       }},
      {"depth", [](ldw::render_options& o, const py::object& v) { o.depth = depth_text_of(v); }},
      {"data_type",
       [](ldw::render_options& o, const py::object& v) { o.data_type = data_type_text_of(v); }},
      {"overscan",
       [](ldw::render_options& o, const py::object& v) { o.overscan = overscan_of(v); }},
      {"overscan_frames",
       [](ldw::render_options& o, const py::object& v) {
         // The key is passed on so that an error names this keyword and not "frames".
         o.overscan_frames = frames_of(v, "overscan_frames");
       }},
      {"frame_overscan",
       [](ldw::render_options& o, const py::object& v) {
         o.frame_overscan = overscan_text_of(v, "frame_overscan", "\"10%\"");
       }},
      {"filter",
       [](ldw::render_options& o, const py::object& v) {
         o.filter = typed<std::string>(v, "filter", "a text");
         filter_of(o.filter);
       }},
  };
  auto form = forms.find(key);
  // False means only that the key is not in the table, with the options untouched; a bad value
  // raises instead.
  if (form == forms.end()) return false;
  form->second(options, value);
  return true;
}

}  // namespace ldw_python
