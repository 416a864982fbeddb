/*
 * Gives Python the Lens class: parameter values, a lens model set from them, and a text that
 * decides equality. Python values become NAME=VALUE text for ldw::settings, so that one parser
 * does the checking, and the lens constructor then sets the model or refuses the values. Points
 * run through map_points in unit coordinates; the pixel methods wrap that same call between two
 * conversions by pixel_frame. dict_of is the way back out, behind settings, to_dict, save,
 * pickling and repr.
 */
#include "python/lens.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "plates/atomic_write.h"
#include "python/effect_access.h"
#include "python/errors.h"
#include "python/options.h"

namespace py = pybind11;

namespace ldw_python {
namespace {

// A double with 17 significant digits, which reads back to the same double.
std::string real_text(const py::handle& v) {
  // The longest finite result, such as -1.7976931348623157e+308, has 24 characters, so 32 bytes
  // hold it with its terminator.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v.cast<double>());
  return buf;
}

// numpy's scalars and arrays as Python's own values: np.float32(0.1) and np.array(0.1) as a
// float, np.array([10, 20]) as a list.
py::object plain_value(const py::handle& value) {
  const py::module_ np = py::module_::import("numpy");
  if (py::isinstance(value, np.attr("generic"))) return value.attr("item")();
  if (py::isinstance(value, np.attr("ndarray"))) return value.attr("tolist")();
  // Anything else passes through unchanged; borrowing adds a reference, so the result is owned
  // like the new objects returned above.
  return py::reinterpret_borrow<py::object>(value);
}

// A Python value as the text `--param "NAME=VALUE"` takes, so that a value goes through the same
// parsing, rounding and range checks as on the command line.
std::string value_text(const std::string& name, const py::handle& given) {
  const py::object real = py::module_::import("numbers").attr("Real");
  const py::object value = plain_value(given);
  // Text goes on untouched, so a choice's name and a number written as "0.1" both reach the
  // settings parser, which decides whether they fit the parameter.
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  // Python's bool is a subclass of int and so counts as a Real; without this test True would be
  // taken as 1.
  if (!py::isinstance<py::bool_>(value)) {
    if (py::isinstance(value, real)) return real_text(value);
    if (py::isinstance<py::sequence>(value) && py::len(value) == 2) {
      auto xy = value.cast<py::sequence>();
      // The items are unwrapped one by one because a tuple may hold numpy scalars. (10, 20) gives
      // the text "10,20", and so does np.array([10, 20]), which plain_value has made a list by
      // now.
      const py::object x = plain_value(xy[0]), y = plain_value(xy[1]);
      if (py::isinstance(x, real) && py::isinstance(y, real) && !py::isinstance<py::bool_>(x) &&
          !py::isinstance<py::bool_>(y))
        return real_text(x) + "," + real_text(y);
    }
  }
  // Reached by a bool, a sequence of another length, a pair with an item that is not a number, and
  // any other type. The message shows the value as the caller gave it, before unwrapping.
  raise_value_error("parameter \"" + name + "\": cannot take " + std::string(py::repr(given)) +
                    " (a number, (x, y), a choice's name, or such values keyed by frame)");
}

// A key of a keyed value: a whole number, or its text as a lens file has it ("1001").
int key_frame(const std::string& name, const py::handle& key) {
  const py::object k = plain_value(key);
  if (py::isinstance<py::int_>(k) && !py::isinstance<py::bool_>(k)) {
    const long long f = k.cast<long long>();
    // The range is tested before narrowing: 2147483648 fails here and ends in the error below
    // instead of wrapping to a negative frame.
    if (f >= INT32_MIN && f <= INT32_MAX) return int(f);
  } else if (py::isinstance<py::str>(k)) {
    const std::string text = k.cast<std::string>();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good key look bad.
    errno = 0;
    const long f = std::strtol(text.c_str(), &end, 10);
    // The whole text must be the number: "10a" and "10 " leave end short of the terminator, and ""
    // has no digits. strtol skips leading white space by itself, so " 10" needs the isspace test
    // to be refused.
    if (!text.empty() && *end == '\0' && errno != ERANGE && f >= INT32_MIN && f <= INT32_MAX &&
        !std::isspace(static_cast<unsigned char>(text[0])))
      return int(f);
  }
  raise_value_error("parameter \"" + name + "\": key " + std::string(py::repr(key)) +
                    " is not a frame number");
}

// The abstract class also covers mappings that are not dicts, such as types.MappingProxyType.
// Callers may therefore use only what a Mapping promises, here len() and items().
bool is_mapping(const py::handle& v) {
  return py::isinstance(v, py::module_::import("collections.abc").attr("Mapping"));
}

// Every item of `settings`: a value, or values keyed by frame ({1001: 0.1, "1100": 0.12}), as a
// lens file keys them. A later item of the same parameter replaces an earlier one.
void assign_all(ldw::settings& values, const py::handle& settings) {
  for (const py::handle item : settings.attr("items")()) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    if (!py::isinstance<py::str>(pair[0]))
      raise_value_error("parameter names are strings, not " + std::string(py::repr(pair[0])));
    const std::string name = pair[0].cast<std::string>();
    const py::object value = pair[1];
    if (!is_mapping(value)) {
      // Distortion given as 0.1 is passed as "Distortion=0.10000000000000001"; rounding and range
      // checks are left to assign, whose error is raised as it stands.
      ldw::status s = values.assign(name + "=" + value_text(name, value));
      if (!s) raise(s.error());
      continue;
    }
    // An empty mapping would run the loop below zero times and leave the parameter silently unset,
    // so it is an error.
    if (py::len(value) == 0) raise_value_error("parameter \"" + name + "\": no keys");
    for (const py::handle key : value.attr("items")()) {
      const py::tuple kv = py::reinterpret_borrow<py::tuple>(key);
      const int frame = key_frame(name, kv[0]);
      // {1001: 0.1} becomes frame 1001 with the same text a plain value would have, so keyed and
      // plain values are parsed alike. The first bad key raises; since the settings are still
      // local to the caller, no half-filled lens gets out.
      ldw::status s = values.assign_key(frame, name + "=" + value_text(name, kv[1]));
      if (!s) raise(s.error());
    }
  }
}

// How a value is shown: as `settings` has it (points as tuples), or as a lens file holds it
// (points as lists, keys as text), which json.dump writes as it is.
enum class form { settings, lens_file };

// Values come out as they are stored, after rounding, not as the caller typed them: a slider held
// as 6554 sixty-five-thousand-five-hundred-thirty-sixths shows as 0.100006103515625.
py::object value_of(const ldw::param_descriptor& d, const ldw::param_value& v, form f) {
  switch (d.kind) {
    case ldw::param_kind::slider:
      return py::float_(brax::fixed_to_double(v.slider));
    case ldw::param_kind::point: {
      const double x = brax::fixed_to_double(v.x), y = brax::fixed_to_double(v.y);
      if (f == form::settings) return py::make_tuple(x, y);
      py::list xy;
      xy.append(x);
      xy.append(y);
      return std::move(xy);
    }
    case ldw::param_kind::popup:
      // Choices count from 1 while the vector counts from 0, so choice 1 is choices[0]. A number
      // outside the list is shown as the number, which keeps the index in range.
      if (v.choice >= 1 && v.choice <= int(d.choices.size())) return py::str(d.choices[v.choice - 1]);
      return py::int_(v.choice);
  }
  return py::none();
}

// Every parameter by name in the effect's order: keyed values as {frame: value}, set values,
// the defaults of the others (a point only where set: its default depends on the layer's size).
py::dict dict_of(const ldw::settings& values, form f) {
  py::dict d;
  for (const ldw::param_descriptor& p : values.table()) {
    // The order of the tests is the precedence: keys win over a set value, and a set value over
    // the default. identity_of tests in the same order, and the two must stay in step.
    if (auto k = values.keyed().find(p.index); k != values.keyed().end()) {
      py::dict keys;
      for (const auto& [frame, v] : k->second) {
        if (f == form::settings)
          keys[py::int_(frame)] = value_of(p, v, f);
        else
          keys[py::str(std::to_string(frame))] = value_of(p, v, f);
      }
      d[py::str(p.name)] = keys;
    } else if (auto v = values.values().find(p.index); v != values.values().end()) {
      d[py::str(p.name)] = value_of(p, v->second, f);
    } else if (p.kind != ldw::param_kind::point) {
      // Only sliders and popups get here. The size 0 x 0 is a filler, since it matters only for
      // the default of a point, and the branch above has left unset points out.
      d[py::str(p.name)] = value_of(p, ldw::effective_value(p, values.values(), 0, 0), f);
    }
  }
  return d;
}

// Builds the text that equality and hashing compare. Each parameter adds its index, a letter for
// its state and its raw stored numbers: a slider of index 3 held as 6554 gives "3v6554;", and
// keyed at frame 1001 it gives "3k1001=6554;". The separators keep neighbours apart, so the points
// 1,23 and 12,3 stay different.
std::string identity_of(const ldw::settings& values) {
  std::string id;
  for (const ldw::param_descriptor& p : values.table()) {
    // The part of a value its kind uses.
    auto add = [&](const ldw::param_value& v) {
      switch (p.kind) {
        case ldw::param_kind::slider:
          id += std::to_string(v.slider) + ";";
          break;
        case ldw::param_kind::point:
          id += std::to_string(v.x) + "," + std::to_string(v.y) + ";";
          break;
        case ldw::param_kind::popup:
          id += std::to_string(v.choice) + ";";
          break;
      }
    };
    id += std::to_string(p.index);
    if (auto k = values.keyed().find(p.index); k != values.keyed().end()) {
      id += "k";
      for (const auto& [frame, v] : k->second) {
        id += std::to_string(frame) + "=";
        add(v);
      }
    } else if (auto v = values.values().find(p.index); v != values.values().end()) {
      id += "v";
      add(v->second);
    } else if (p.kind == ldw::param_kind::point) {
      // An unset point has no fixed value to write, because its default follows the image size. It
      // therefore differs from every set point, even one that covers the whole of some image.
      id += "u;";
    } else {
      id += "v";
      // The default is written with the same "v" as a set value, which is what makes a lens with a
      // parameter set to its default equal to one that leaves it out.
      add(ldw::effective_value(p, values.values(), 0, 0));
    }
  }
  return id;
}

// Points of any shape (..., 2) as C-contiguous doubles.
py::array_t<double> points_of(const py::object& points, const char* what) {
  // Input that is already a C-contiguous float64 array comes back as that same array, not a copy.
  // Callers must not write into the result; map_pixels makes its own copy first.
  auto in = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(points);
  if (!in) {
    PyErr_Clear();
    raise_value_error(std::string(what) + " must be an array of (x, y) pairs: (N, 2), (N, 1, 2) "
                      "or (2,), not " + std::string(py::repr(points)));
  }
  // The ndim test comes first because a bare number has no last axis to look up. A flat list of
  // four numbers is refused, as its last axis is 4; an empty (0, 2) array passes and maps to an
  // empty result.
  if (in.ndim() < 1 || in.shape(in.ndim() - 1) != 2)
    raise_value_error(std::string(what) + " must be an array of (x, y) pairs: (N, 2), (N, 1, 2) "
                      "or (2,), not of shape " + std::string(py::repr(py::getattr(in, "shape"))));
  return in;
}

// Maps unit coordinates into a new array and leaves the input alone. Both directions and the pixel
// methods go through here.
py::array_t<double> map_points(const lens& l, const py::object& points, bool distort) {
  const py::array_t<double> in = points_of(points, "points");
  // The shape matters only for the result; the model sees a flat run of x, y pairs. Shape (5, 1,
  // 2) holds 10 numbers and so 5 points, shape (2,) just one.
  const std::size_t n = static_cast<std::size_t>(in.size() / 2);
  py::array_t<double> out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
  // Both pointers are fetched while the GIL is held. The block below then touches plain memory
  // only, which the two local arrays keep alive.
  const double* src = in.data();
  double* dst = out.mutable_data();
  classic_model& model = l.model();
  bool mapped = true;
  {
    py::gil_scoped_release unlocked;
    // The model's batch forms: point i of the result is, to the bit, what the single undistort or
    // distort gives for point i, which is what `ldwarp map` prints.
    mapped = distort ? model.distort_points(src, dst, n) : model.undistort_points(src, dst, n);
  }
  // distort_points fails only when the storage of the model's initial-value grid cannot be had.
  if (!mapped) throw std::bad_alloc();
  return out;
}

// The effect's pixel convention for an image of `width` x `height` (plates.md, "Pixel
// convention"; warp/sample_position.cpp does the same for the kernels): pixel (i, j) centred at
// integer (i, j), y down; u = (x + 0.5 - min_x) / (max_x - min_x) across the field of view, and v
// about the axis flipped at H, (H - y + 0.5 - (H - min_y)) / ((H - max_y) - (H - min_y)), the two
// differences from H in single precision as the effect takes them. With the default field of view
// that is u = (x + 0.5) / W, v = (y - 0.5) / H.
struct pixel_frame {
  double height = 0;
  double x_lo = 0, x_size = 1;
  double y_lo = 0, y_size = 1;  // of H - y

  // Works out offsets and sizes once, so that each point costs only a little arithmetic. A size of
  // 1920 x 1080 with the field of view unset gives x_lo 0, x_size 1920, y_lo 1080 and y_size
  // -1080; the negative size is what turns the flipped axis back to y down.
  pixel_frame(const lens& l, int width, int h) : height(h) {
    // These are the values the constructor set the model from, so the field of view and the model
    // belong to the same frame of an animated lens.
    const ldw::settings values = l.image_values();
    float fov[4] = {0, 0, float(width), float(h)};
    for (const ldw::param_descriptor& d : values.table()) {
      const bool min = d.name == "FOV Min", max = d.name == "FOV Max";
      if (!min && !max) continue;
      // An unset field of view gets its default from this width and height, which is why the frame
      // is built per image size and not kept in the lens.
      const ldw::param_value v = ldw::effective_value(d, values.values(), width, h);
      // The effect takes the 16.16 values as floats.
      fov[min ? 0 : 2] = static_cast<float>(brax::fixed_to_double(v.x));
      fov[min ? 1 : 3] = static_cast<float>(brax::fixed_to_double(v.y));
    }
    const float h_f = static_cast<float>(h);
    x_lo = fov[0];
    x_size = double(fov[2]) - x_lo;
    y_lo = static_cast<double>(static_cast<float>(h_f - fov[1]));
    y_size = static_cast<double>(static_cast<float>(h_f - fov[3])) - y_lo;
  }
  // With 1920 x 1080 and no field of view set, pixel (0, 0) goes to u = 0.5 / 1920 and v = (1080 +
  // 0.5 - 1080) / -1080 = -0.5 / 1080.
  void to_unit(double& x, double& y) const {
    x = (x + 0.5 - x_lo) / x_size;
    y = ((height - y) + 0.5 - y_lo) / y_size;
  }
  // Undoes to_unit step by step in reverse order, so a change to one needs the same change in the
  // other. For v = -0.5 / 1080 the inner sum is 0.5 - 0.5 + 1080, and y = 1080 - 1080 = 0 again.
  void to_pixels(double& x, double& y) const {
    x = (x_size * x - 0.5) + x_lo;
    y = height - ((y_size * y - 0.5) + y_lo);
  }
};

// Three steps: pixels to unit coordinates, the model, and unit coordinates back to pixels, with
// one frame for both conversions.
py::array_t<double> map_pixels(const lens& l, const py::object& points, const py::object& size,
                               bool distort) {
  py::array_t<double> unit = points_of(points, "points");
  unit = py::array_t<double>(std::vector<py::ssize_t>(unit.shape(), unit.shape() + unit.ndim()),
                             unit.data());  // a copy of our own to map in place
  py::object w, h;
  bool sized = false;
  // Each way a size can be wrong leaves sized false and so ends in the one message below. An
  // array's shape (H, W, 3) fails on its length and 1920.0 on its type, while numpy integers pass
  // because plain_value unwraps them.
  if (!py::isinstance<py::str>(size) && py::isinstance<py::sequence>(size) && py::len(size) == 2) {
    w = plain_value(size.cast<py::sequence>()[0]);
    h = plain_value(size.cast<py::sequence>()[1]);
    sized = py::isinstance<py::int_>(w) && py::isinstance<py::int_>(h) &&
            !py::isinstance<py::bool_>(w) && !py::isinstance<py::bool_>(h) &&
            w.cast<long long>() >= 1 && h.cast<long long>() >= 1 &&
            w.cast<long long>() <= INT32_MAX && h.cast<long long>() <= INT32_MAX;
  }
  if (!sized)
    raise_value_error("size must be (width, height) of the image in pixels, two whole numbers "
                      "from 1, not " + std::string(py::repr(size)));
  const pixel_frame frame(l, w.cast<int>(), h.cast<int>());
  double* xy = unit.mutable_data();
  const std::size_t n = static_cast<std::size_t>(unit.size() / 2);
  for (std::size_t i = 0; i < n; ++i)
    frame.to_unit(xy[2 * i], xy[2 * i + 1]);
  py::array_t<double> mapped = map_points(l, unit, distort);
  // map_points returned a fresh array, so the result can be converted in place.
  double* out = mapped.mutable_data();
  for (std::size_t i = 0; i < n; ++i)
    frame.to_pixels(out[2 * i], out[2 * i + 1]);
  return mapped;
}

lens lens_of_file(const py::object& path) {
  const std::string file = path_of(path, "path");
  // The first use of the table in the process opens an effect, so a module that cannot be loaded
  // raises here, before the lens file is read.
  ldw::settings values(parameter_table());
  ldw::status s = values.read_lens_file(file);
  if (!s) raise(s.error());
  return lens(std::move(values));
}

// Serves both the Python constructor and unpickling, which passes the saved dict and no keywords.
lens lens_of(const py::object& settings, const py::kwargs& kw) {
  ldw::settings values(parameter_table());
  if (!settings.is_none()) {
    if (!is_mapping(settings))
      raise_value_error("settings must be a dict of parameter values by name, not " +
                        std::string(py::str(py::type::of(settings).attr("__name__"))));
    assign_all(values, settings);
  }
  // Keywords go in after the dict and so win: Lens({"Distortion": 0.1}, Distortion=0.2) has 0.2.
  assign_all(values, kw);
  return lens(std::move(values));
}

}  // namespace

// Reads a frame argument as Python reads an index: ints and numpy integers pass, while 1.5 raises
// TypeError instead of being cut to 1. Unlike key_frame it takes no text.
int frame_of(const py::handle& frame) {
  // A bool would pass PyNumber_Index as 0 or 1, so it has to be refused first.
  if (py::isinstance<py::bool_>(frame))
    throw py::type_error("a frame is a whole number, not " + std::string(py::repr(frame)));
  auto index = py::reinterpret_steal<py::object>(PyNumber_Index(frame.ptr()));
  if (!index) throw py::error_already_set();
  const long long f = index.cast<long long>();
  if (f < INT32_MIN || f > INT32_MAX)
    raise_value_error("frame " + std::to_string(f) + " is beyond the frames a lens keys");
  return int(f);
}

// The identity is built from the member values_, since the parameter has been moved from by then;
// values_ must therefore be initialised before identity_, which the order of declaration in the
// class decides. Throwing from the body means that no Lens exists whose model was refused.
lens::lens(ldw::settings values)
    : values_(std::move(values)),
      model_(std::make_shared<classic_model>()),
      identity_(identity_of(values_)) {
  // The model refuses values that give no image (the caller's, not ours).
  if (!brax::set_lens(*model_, image_values().lens()))
    raise_value_error("the lens model refuses these values: they give no image");
}

// Each way to a new Lens, by settings, from_file, at or unpickling, ends in the lens constructor
// and so in the model's check. For that reason at(frame) can raise ValueError for one frame of a
// lens that was itself accepted.
void bind_lens(py::module_& m) {
  py::class_<lens>(m, "Lens", R"doc(
A lens: the effect's parameter values by the names the effect registers ("Distortion",
"Filmback Width cm", ...; `ldwarp params` lists them), with the command line's rounding to
1/65536, valid ranges and defaults. A value: immutable, equal to another lens of the same
settings (an unset parameter equals its default), hashable, pickled and copied as its settings.

    Lens({"Distortion": 0.1, "Filmback Width cm": 3.6})
    Lens(Distortion=0.1)                     # names that are Python identifiers
    Lens({"Distortion": {1001: 0.1, 1100: 0.12}})   # keyed by frame, as in a lens file
    Lens.from_file("lens.json")              # a lens file of `ldwarp render --lens`

Values: numbers for sliders (numpy's too), (x, y) in layer pixels for "FOV Min" and "FOV Max", a
choice's name or number for "Distortion Mode"; any of them keyed by frame ({frame: value}, the
frame a whole number or its text), linear between keys and held outside them, as a lens file's.
Raises ValueError for an unknown name or a value out of range, with the command line's message.
)doc")
      .def(py::init(&lens_of), py::arg("settings") = py::none())
      .def_static("from_file", &lens_of_file, py::arg("path"),
                  "The lens of a JSON lens file ({\"NAME\": VALUE, ...}; values may be keyed by "
                  "frame), as `ldwarp render --lens` reads it. path: str, bytes or os.PathLike. "
                  "OSError if it cannot be read, ValueError for its contents.")
      .def(
          "at", [](const lens& l, const py::object& frame) { return lens(l.values().at(frame_of(frame))); },
          py::arg("frame"),
          "The lens of one frame of an animated lens: keyed values linear between their keys and "
          "held outside them, rounded to 1/65536, as `ldwarp render` works them out for that "
          "frame.")
      .def_property_readonly(
          "animated", [](const lens& l) { return l.values().animated(); },
          "Whether any value is keyed by frame. An animated lens maps points and renders an array "
          "as its frame 0, as `ldwarp render` does for a single image (lens.at(frame) for "
          "another); render_shot works out every frame.")
      .def_property_readonly(
          "settings", [](const lens& l) { return dict_of(l.values(), form::settings); },
          "Every setting by parameter name as the effect sees it (after rounding; defaults where "
          "unset; the field of view, (x, y), only where set); a keyed value as {frame: value}.")
      .def("to_dict", [](const lens& l) { return dict_of(l.values(), form::lens_file); },
           "Every setting as a lens file holds it: settings with points as [x, y] and frames as "
           "text, so that json.dump() writes a lens file; Lens(lens.to_dict()) == lens.")
      .def(
          "save",
          [](const lens& l, const py::object& path) {
            const std::string file = path_of(path, "path");
            // json.dumps needs the GIL and plain Python values; the lens_file form supplies text
            // keys and lists. The text is complete before the file is touched, so a failure here
            // leaves an existing file as it was.
            const std::string text =
                py::module_::import("json")
                    .attr("dumps")(dict_of(l.values(), form::lens_file), py::arg("indent") = 2)
                    .cast<std::string>() +
                "\n";
            // Declared outside the block so that the outcome survives it: raise creates Python
            // objects and may run only once the GIL is held again. The write itself uses nothing
            // but C++ strings.
            ldw::status s;
            {
              py::gil_scoped_release unlocked;
              s = ldw::write_file_atomically(file, text);
            }
            if (!s) raise(s.error());
          },
          py::arg("path"),
          "Writes to_dict() as a lens file (JSON) that Lens.from_file and `ldwarp render --lens` "
          "read back to this lens; whole or not at all (a temporary file renamed when complete). "
          "OSError when it cannot be written.")
      .def(
          "undistort",
          [](const lens& l, const py::object& points) { return map_points(l, points, false); },
          py::arg("points"),
          "Points through the model's undistort, in unit coordinates (0..1 across the filmback, "
          "as `ldwarp map` takes them): any array-like of (x, y) pairs, (N, 2), OpenCV's (N, 1, 2) "
          "or one (2,), in; a float64 array of the same shape out; the bits of `ldwarp map`.")
      .def(
          "distort",
          [](const lens& l, const py::object& points) { return map_points(l, points, true); },
          py::arg("points"),
          "Points through the model's distort, the inverse of undistort: unit coordinates in and "
          "out as for undistort; the bits of `ldwarp map --inverse`.")
      .def(
          "undistort_pixels",
          [](const lens& l, const py::object& points, const py::object& size) {
            return map_pixels(l, points, size, false);
          },
          py::arg("points"), py::arg("size"),
          "Pixel positions of an image of size (width, height) through the model's undistort, "
          "in the effect's pixel convention: pixel (i, j) centred at integer (i, j), x right, "
          "y down; to unit coordinates by the lens's field of view (by default the whole image: "
          "u = (x + 0.5) / W, v = (y - 0.5) / H) and back. Shapes as for undistort. Where a "
          "distorted plate's pixel lies in the undistorted image (\"Remove Distortion\").")
      .def(
          "distort_pixels",
          [](const lens& l, const py::object& points, const py::object& size) {
            return map_pixels(l, points, size, true);
          },
          py::arg("points"), py::arg("size"),
          "Pixel positions through the model's distort, the inverse of undistort_pixels, in the "
          "same convention: where the undistorted image's pixel lies in the distorted plate, the "
          "position a \"Remove Distortion\" render samples (`ldwarp map --pixels` rounds it to "
          "1/65536).")
      .def("__eq__",
           [](const lens& a, const py::object& b) -> py::object {
             // NotImplemented lets Python ask the other operand and then fall back to object
             // identity, so comparing a lens with a number gives False, not an exception.
             if (!py::isinstance<lens>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             // __hash__ hashes this same text, so equal lenses have equal hashes and find each
             // other as dict keys.
             return py::bool_(a.identity() == b.cast<const lens&>().identity());
           })
      .def("__hash__", [](const lens& l) { return std::hash<std::string>{}(l.identity()); })
      .def("__copy__", [](const py::object& self) { return self; })
      .def("__deepcopy__", [](const py::object& self, const py::object&) { return self; },
           py::arg("memo"))
      .def(py::pickle([](const lens& l) { return dict_of(l.values(), form::lens_file); },
                      [](const py::dict& d) { return lens_of(d, py::kwargs()); }))
      .def("__repr__", [](const lens& l) {
        // The settings form prints points as tuples and frames as numbers, so the text reads as a
        // constructor call.
        return "ldwarp.Lens(" + std::string(py::repr(dict_of(l.values(), form::settings))) + ")";
      });
}

}  // namespace ldw_python
