#include "python/lens.h"

#include <cstdio>
#include <new>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/effect_access.h"
#include "python/errors.h"

namespace py = pybind11;

namespace ldw_python {
namespace {

// A double with 17 significant digits, which reads back to the same double.
std::string real_text(const py::handle& v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v.cast<double>());
  return buf;
}

// A Python value as the text `--param "NAME=VALUE"` takes, so that a value goes through the same
// parsing, rounding and range checks as on the command line.
std::string value_text(const std::string& name, const py::handle& value) {
  const py::object real = py::module_::import("numbers").attr("Real");
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (!py::isinstance<py::bool_>(value)) {
    if (py::isinstance(value, real)) return real_text(value);
    if (py::isinstance<py::sequence>(value) && py::len(value) == 2) {
      auto xy = value.cast<py::sequence>();
      if (py::isinstance(xy[0], real) && py::isinstance(xy[1], real))
        return real_text(xy[0]) + "," + real_text(xy[1]);
    }
  }
  raise_value_error("parameter \"" + name + "\": cannot take " + std::string(py::repr(value)) +
                    " (a number, (x, y) or a choice's name)");
}

void assign_all(ldw::settings& values, const py::dict& settings) {
  for (auto item : settings) {
    if (!py::isinstance<py::str>(item.first))
      raise_value_error("parameter names are strings, not " +
                        std::string(py::str(py::repr(item.first))));
    const std::string name = item.first.cast<std::string>();
    ldw::status s = values.assign(name + "=" + value_text(name, item.second));
    if (!s) raise(s.error());
  }
}

// The settings by parameter name, in the effect's order: every number, the field of view where it
// is set, and the mode by its choice's name.
py::dict settings_dict(const ldw::settings& values) {
  const brax::lens_settings l = values.lens();
  py::dict d;
  for (int i = 0; i < brax::lens_field_count; ++i) {
    const auto f = static_cast<brax::lens_field>(i);
    const char* name = brax::effect_name(f);
    if (f == brax::lens_field::fov_min || f == brax::lens_field::fov_max) {
      const std::optional<brax::layer_point>& p =
          f == brax::lens_field::fov_min ? l.fov_min : l.fov_max;
      if (p) d[name] = py::make_tuple(p->x, p->y);
    } else if (f == brax::lens_field::distortion_mode) {
      for (const ldw::param_descriptor& p : values.table()) {
        const int choice = static_cast<int>(l.mode);
        if (p.name == name && choice >= 1 && choice <= static_cast<int>(p.choices.size()))
          d[name] = p.choices[choice - 1];
      }
    } else {
      d[name] = brax::number_of(l, f);
    }
  }
  return d;
}

py::array_t<double> map_points(const lens& l, const py::array& points, bool distort) {
  auto in = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(points);
  if (!in || in.ndim() != 2 || in.shape(1) != 2)
    raise_value_error("points must be an (N, 2) array of unit coordinates");
  const std::size_t n = static_cast<std::size_t>(in.shape(0));
  py::array_t<double> out({static_cast<py::ssize_t>(n), py::ssize_t{2}});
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

}  // namespace

lens::lens(ldw::settings values)
    : values_(std::move(values)), model_(std::make_shared<classic_model>()) {
  if (!brax::set_lens(*model_, image_values().lens()))
    raise(ldw::error{"the model could not be initialized", ldw::error_kind::internal});
}

void bind_lens(py::module_& m) {
  py::class_<lens>(m, "Lens", R"doc(
A lens: the effect's parameter values by the names the effect registers ("Distortion",
"Filmback Width cm", ...; `ldwarp params` lists them), with the command line's rounding to
1/65536, valid ranges and defaults. Immutable.

    Lens({"Distortion": 0.1, "Filmback Width cm": 3.6})
    Lens(Distortion=0.1)                     # names that are Python identifiers
    Lens.from_file("lens.json")              # a lens file of `ldwarp render --lens`

Values: numbers for sliders, (x, y) in layer pixels for "FOV Min" and "FOV Max", a choice's name
or number for "Distortion Mode". Raises ValueError for an unknown name or a value out of range.
)doc")
      .def(py::init([](py::object settings, py::kwargs kw) {
             ldw::settings values(parameter_table());
             if (!settings.is_none()) {
               if (!py::isinstance<py::dict>(settings))
                 raise_value_error("settings must be a dict of parameter values by name, not " +
                                   std::string(py::str(py::type::of(settings).attr("__name__"))));
               assign_all(values, settings.cast<py::dict>());
             }
             assign_all(values, kw);
             return lens(std::move(values));
           }),
           py::arg("settings") = py::none())
      .def_static(
          "from_file",
          [](const std::string& path) {
            ldw::settings values(parameter_table());
            ldw::status s = values.read_lens_file(path);
            if (!s) raise(s.error());
            return lens(std::move(values));
          },
          py::arg("path"),
          "The lens of a JSON lens file ({\"NAME\": VALUE, ...}), as `ldwarp render --lens` reads "
          "it. OSError if it cannot be read, ValueError for its contents.")
      .def(
          "at", [](const lens& l, int frame) { return lens(l.values().at(frame)); },
          py::arg("frame"),
          "The lens of one frame of an animated lens (a lens file with values keyed by frame, "
          "{\"1001\": 35, \"1100\": 50}): keyed values linear between their keys and held outside "
          "them, rounded to 1/65536, as `ldwarp render` works them out for that frame.")
      .def_property_readonly(
          "animated", [](const lens& l) { return l.values().animated(); },
          "Whether any value is keyed by frame. An animated lens maps points and renders an array "
          "as its frame 0, as `ldwarp render` does for a single image; render_shot works out "
          "every frame.")
      .def_property_readonly(
          "settings", [](const lens& l) { return settings_dict(l.image_values()); },
          "Every setting by parameter name as the effect sees it (after rounding; defaults where "
          "unset; the field of view only where set).")
      .def(
          "undistort",
          [](const lens& l, const py::array& points) { return map_points(l, points, false); },
          py::arg("points"),
          "Points through the model's undistort: an (N, 2) array of unit coordinates (0..1 "
          "across the filmback) in, an (N, 2) float64 array out; the bits of `ldwarp map`.")
      .def(
          "distort",
          [](const lens& l, const py::array& points) { return map_points(l, points, true); },
          py::arg("points"),
          "Points through the model's distort, the inverse of undistort: (N, 2) unit "
          "coordinates in, (N, 2) float64 out; the bits of `ldwarp map --inverse`.")
      .def("__repr__", [](const lens& l) {
        return "ldwarp.Lens(" + std::string(py::repr(settings_dict(l.image_values()))) +
               (l.values().animated() ? ", animated" : "") + ")";
      });
}

}  // namespace ldw_python
