// The lens solve for Python: arguments become the solve library's types, the library solves (the
// calls `ldwarp solve` makes, with the GIL released), and its lens becomes an ldwarp.Lens.
#include "python/solve_binding.h"

#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/effect_access.h"
#include "python/errors.h"
#include "python/lens.h"
#include "solve/chessboard.h"
#include "solve/lens_parameters.h"
#include "solve/lens_solve.h"
#include "solve/opencv_calibration.h"

namespace py = pybind11;
namespace sv = ldw::solve;

namespace ldw_python {
namespace {

// ldwarp.SolveWarning, made when the module is bound; the module holds it.
PyObject* solve_warning = nullptr;

// What a solve measured, for Python.
struct residual {
  double rms = 0.0;
  double max = 0.0;
  std::size_t count = 0;
  std::size_t points = 0;
  std::size_t images = 0;
  // True when the residuals are distances from board lines. It is not a property in Python and
  // only chooses the wording of the repr.
  bool lines = false;
  std::vector<std::size_t> skipped;
  std::vector<std::string> warnings;
  std::string summary;
  // When false, finish leaves the deviations empty.
  bool determined = true;
  // A vector of pairs keeps the parameters in the library's order; the property turns it into a
  // dict.
  std::vector<std::pair<std::string, double>> deviations;
  struct held_out {
    std::size_t image;
    double rms, max;
    std::size_t count;
  };
  std::vector<held_out> held;
};

std::string repr_of(const py::handle& v) {
  return std::string(py::repr(v));
}

// Seventeen significant digits bring a double back unchanged when the text is parsed: 0.1 becomes
// "0.10000000000000001". Numbers pass through text on their way to the library's parsers, so fewer
// digits would change them. The longest such text is 24 characters, within the buffer.
std::string real_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// numbers.Real covers Python's int and float and also numpy's scalars, which register with it. A
// bool counts as an int there and is refused first.
bool is_real(const py::handle& v) {
  static const py::object real = py::module_::import("numbers").attr("Real");
  return !py::isinstance<py::bool_>(v) && py::isinstance(v, real);
}

// Takes Python's and numpy's integers; 3.0 is refused although its value is whole.
bool is_whole(const py::handle& v) {
  static const py::object integral = py::module_::import("numbers").attr("Integral");
  return !py::isinstance<py::bool_>(v) && py::isinstance(v, integral);
}

// A pair of numbers, (a, b); false for anything else.
bool pair_of(const py::handle& v, bool whole, py::object& a, py::object& b) {
  // A str of two letters is a sequence of length two, so it is turned away first. Lists, tuples
  // and numpy arrays of two elements pass.
  if (py::isinstance<py::str>(v) || !py::isinstance<py::sequence>(v) || py::len(v) != 2)
    return false;
  const py::sequence s = py::reinterpret_borrow<py::sequence>(v);
  // The outputs are written before their kind is checked, so they mean something only when the
  // result is true.
  a = s[0];
  b = s[1];
  return whole ? is_whole(a) && is_whole(b) : is_real(a) && is_real(b);
}

// An image size (width, height) as the library checks it: whole numbers, in int's range.
sv::pixel_frame frame_of(const py::handle& size) {
  // Within this unnamed namespace the name hides the frame_of of lens.h, which reads a frame
  // number and has the same parameter type.
  py::object w, h;
  if (!pair_of(size, true, w, h))
    raise_value_error("size must be (width, height) in pixels, two whole numbers, not " +
                      repr_of(size));
  // Clamping keeps an oversized number oversized for the library's check. A plain cast could wrap
  // it into a plausible size: 4294968296 would become 1000, while here it becomes 2147483647.
  auto clamp = [](const py::object& v) {
    const long long n = v.cast<long long>();
    return static_cast<int>(n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : n);
  };
  return {clamp(w), clamp(h)};
}

// filmback, fit and params as --filmback, --fit and --param take them, through the same parsing.
sv::solve_choices choices_of(const py::object& filmback, const py::object& fit,
                             const py::object& params) {
  // Each argument is rebuilt as command line text and parsed by the library, so names and ranges
  // are judged there; only Python types are checked here. An argument that is None leaves its
  // field at the library's default.
  sv::solve_choices c;
  if (!fit.is_none()) {
    std::string list;
    // The str case comes first because a str is a sequence as well, and would be taken letter by
    // letter.
    if (py::isinstance<py::str>(fit)) {
      list = fit.cast<std::string>();
    } else if (py::isinstance<py::sequence>(fit)) {
      for (const py::handle name : fit) {
        if (!py::isinstance<py::str>(name))
          raise_value_error("fit names parameters by str, not " + repr_of(name));
        // ["a", "b"] becomes "a,b", the form a single str already has.
        list += (list.empty() ? "" : ",") + name.cast<std::string>();
      }
    } else {
      raise_value_error("fit must be a list of parameter names or one comma-separated str, not " +
                        repr_of(fit));
    }
    ldw::result<sv::free_set> free = sv::parse_free_set(list);
    if (!free) raise(free.error());
    c.free = *free;
  }
  if (!params.is_none()) {
    if (!py::isinstance<py::dict>(params))
      raise_value_error("params must be a dict of values by parameter name, not " +
                        repr_of(params));
    for (auto item : params.cast<py::dict>()) {
      if (!py::isinstance<py::str>(item.first) || !is_real(item.second))
        raise_value_error("params takes a number by parameter name, not " + repr_of(item.first) +
                          ": " + repr_of(item.second));
      // One assignment per entry, each parsed into the same c.start, so the entries add up. A
      // value of 0.5 for a name goes as "name=0.5".
      ldw::status s = sv::parse_assignment(
          item.first.cast<std::string>() + "=" + real_text(item.second.cast<double>()), c.start);
      if (!s) raise(s.error());
    }
  }
  if (!filmback.is_none()) {
    py::object w, h;
    if (!pair_of(filmback, false, w, h))
      raise_value_error("filmback must be (width, height) in cm, two numbers, not " +
                        repr_of(filmback));
    // (3.5, 2) goes to the parser as "3.5x2".
    ldw::result<sv::filmback> film =
        sv::parse_filmback(real_text(w.cast<double>()) + "x" + real_text(h.cast<double>()));
    if (!film) raise(film.error());
    c.film = *film;
  }
  return c;
}

// The views of `images`, and the arrays whose pixels they point into, which must outlive them.
struct views_of_images {
  std::vector<sv::board_view> views;
  // These references may be the only ones to the pixels. The pointers in the views lead to the
  // arrays' own buffers, so moving this struct or growing its vectors leaves them valid.
  std::vector<py::array> arrays;
};

views_of_images views_of(const py::object& images) {
  const py::object os = py::module_::import("os");
  const py::object path_like = os.attr("PathLike");
  // The same three types that path_of accepts for a single path.
  auto is_path = [&](const py::handle& v) {
    return py::isinstance<py::str>(v) || py::isinstance<py::bytes>(v) ||
           py::isinstance(v, path_like);
  };
  // One path or one array is refused rather than taken apart: a str into its letters, an array
  // into its rows.
  if (is_path(images) || py::isinstance<py::array>(images) || !py::isinstance<py::iterable>(images))
    raise_value_error(
        "images must be a sequence (a list, even of one) of image paths and arrays, not " +
        std::string(py::str(py::type::of(images).attr("__name__"))));
  views_of_images out;
  std::size_t i = 0;
  for (const py::handle item : images) {
    // Names the view by its position, from 0, in the errors here and for the library. Paths and
    // arrays share the one count.
    const std::string name = "images[" + std::to_string(i++) + "]";
    if (is_path(item)) {
      // Only the path's text is stored; the file is not opened here.
      out.views.push_back({os.attr("fsdecode")(item).cast<std::string>(), std::nullopt, name});
      continue;
    }
    // Asks for contiguous rows because the view carries no strides. A sliced or transposed array
    // is copied, while one already contiguous is used in place. The element type is left alone, so
    // a nested list of Python ints arrives as a wide integer type and is refused below.
    const py::array a = py::array::ensure(item, py::array::c_style);
    if (!a) {
      PyErr_Clear();
      raise_value_error(name + " is neither a path nor an array: " + repr_of(item));
    }
    sv::pixel_view p;
    // numpy keeps a single descriptor object for each built-in type, so identity is enough. An
    // array in the other byte order has a different descriptor and is refused, which matters
    // because the samples are read as raw memory.
    if (a.dtype().is(py::dtype::of<std::uint8_t>()))
      p.type = sv::sample_kind::uint8;
    else if (a.dtype().is(py::dtype::of<std::uint16_t>()))
      p.type = sv::sample_kind::uint16;
    else if (a.dtype().is(py::dtype::of<float>()))
      p.type = sv::sample_kind::float32;
    else
      raise_value_error(name + "'s dtype is " + std::string(py::str(a.dtype())) +
                        "; it takes uint8, uint16 or float32");
    if (a.ndim() != 2 && a.ndim() != 3)
      raise_value_error(name + " must be an (H, W) or (H, W, C) array, not " +
                        std::to_string(a.ndim()) + "-dimensional");
    // Rows come first in the shape: (1080, 1920) gives height 1080, width 1920 and one channel.
    const py::ssize_t h = a.shape(0), w = a.shape(1), c = a.ndim() == 3 ? a.shape(2) : 1;
    // The upper limits keep the narrowing to int below exact; the lower ones keep out empty
    // arrays, whose data pointer has nothing behind it.
    if (h < 1 || w < 1 || c < 1 || h > INT_MAX || w > INT_MAX || c > INT_MAX)
      raise_value_error(name + " has no pixels, or too many: shape " +
                        repr_of(py::getattr(a, "shape")));
    p.data = a.data();
    p.width = static_cast<int>(w);
    p.height = static_cast<int>(h);
    p.channels = static_cast<int>(c);
    // An array view has an empty path and a pixel view; a path view has the path and nullopt.
    out.views.push_back({"", p, name});
    // Without this reference a converted copy, or an array produced by a generator, would be freed
    // at the end of the loop step and leave p.data dangling.
    out.arrays.push_back(a);
  }
  return out;
}

// (9, 6) becomes "9x6" for the library's parser. The digits go over as text, so a huge number is
// judged by the parser and not cut down to int first.
sv::board_size board_of(const py::object& board) {
  py::object columns, rows;
  if (!pair_of(board, true, columns, rows))
    raise_value_error("board must be (columns, rows) of inner corners, not " + repr_of(board));
  ldw::result<sv::board_size> size =
      sv::parse_board_size(std::string(py::str(columns)) + "x" + std::string(py::str(rows)));
  if (!size) raise(size.error());
  return *size;
}

// The library's solve with the GIL released; its error raised once the GIL is held again.
template <class Solve>
sv::solve_outcome run_released(Solve solve) {
  // Filled without the GIL and read once it is back. The callable must therefore touch no Python
  // object; the ones passed here read only C++ values and pixel buffers.
  std::optional<ldw::result<sv::solve_outcome>> out;
  {
    py::gil_scoped_release unlocked;
    out = solve();
  }
  if (!*out) raise(out->error());
  return std::move(out->value());
}

// The solved lens as a Lens, and what the solve measured; its warnings go to Python's warnings
// too.
py::tuple finish(const sv::solve_outcome& s) {
  // Builds the settings by assigning every solved value as "name=value" text, copies the
  // measurements over and issues the warnings, then returns the pair (Lens, Residual).
  const sv::lens& solved = s.fit.solved;
  ldw::settings values(parameter_table());
  auto set = [&](const char* name, double v) {
    ldw::status ok = values.assign(name + ("=" + real_text(v)));
    // A solved value the effect refuses is the solve's failure, not the caller's argument.
    if (!ok) raise(ldw::error{ok.message(), ldw::error_kind::internal});
  };
  set(brax::effect_name(brax::lens_field::filmback_width), solved.film.width_cm);
  set(brax::effect_name(brax::lens_field::filmback_height), solved.film.height_cm);
  residual r;
  // One index runs through the parameter names, the solved values, the free flags and the
  // deviations, which all follow the order of lens_parameter.
  for (int i = 0; i < sv::num_lens_parameters; ++i) {
    const sv::parameter_info& p = sv::info(static_cast<sv::lens_parameter>(i));
    set(p.name, solved.values[i]);
    // A held parameter gets no entry, and none gets one when the observations leave the fit open.
    if (s.setup.free[i] && s.fit.determined) r.deviations.emplace_back(p.name, s.fit.deviation[i]);
  }
  r.rms = s.fit.rms_px;
  r.max = s.fit.max_px;
  r.count = s.fit.residual_count;
  r.points = s.points;
  r.images = s.views;
  r.lines = s.lines;
  r.skipped = s.skipped;
  r.warnings = s.warnings;
  r.summary = s.summary;
  r.determined = s.fit.determined;
  for (const sv::held_out_view& h : s.held_out)
    r.held.push_back({h.view, h.residual.rms_px, h.residual.max_px, h.residual.distances.size()});
  // Under a warnings filter of "error" the call returns nonzero with an exception set. That
  // exception is raised here, and the caller then gets no lens.
  for (const std::string& w : s.warnings)
    if (PyErr_WarnEx(solve_warning, w.c_str(), 1) != 0) throw py::error_already_set();
  // The lens sets its model up from the values when it is constructed, so they must be complete by
  // now.
  return py::make_tuple(lens(std::move(values)), std::move(r));
}

py::tuple solve_chessboard(const py::object& images, const py::object& board,
                           const py::object& filmback, const py::object& fit,
                           const py::object& params, int holdout) {
  // The board and the choices are checked before the images, so a mistake in them is reported
  // without converting any array.
  const sv::board_size size = board_of(board);
  sv::solve_choices choices = choices_of(filmback, fit, params);
  choices.holdout = holdout;
  // Kept in a local for the whole solve, because the views point into the arrays it holds.
  const views_of_images v = views_of(images);
  return finish(run_released([&] { return sv::solve_chessboard(v.views, size, choices); }));
}

// Positions in pixels: (N, 2), or OpenCV's (N, 1, 2).
std::vector<sv::layer_point> positions_of(const py::object& points, const char* what) {
  // Converts lists and other number types to contiguous doubles; an array that already is both is
  // used as it stands.
  auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(points);
  if (!a) PyErr_Clear();
  // The extra axis of length 1 does not change the layout in memory, so both shapes are read by
  // the same loop.
  const bool opencv = a && a.ndim() == 3 && a.shape(1) == 1 && a.shape(2) == 2;
  if (!a || !(opencv || (a.ndim() == 2 && a.shape(1) == 2)))
    raise_value_error(std::string(what) +
                      " must be an (N, 2) array of positions in pixels, or OpenCV's (N, 1, 2)");
  std::vector<sv::layer_point> out;
  // x and y alternate, so position 3 is xy[6] and xy[7] in either shape.
  const double* xy = a.data();
  for (py::ssize_t i = 0; i < a.shape(0); ++i)
    out.push_back({xy[2 * i], xy[2 * i + 1]});
  return out;
}

py::tuple solve_points(const py::object& distorted, const py::object& undistorted,
                       const py::object& size, const py::object& filmback, const py::object& fit,
                       const py::object& params) {
  const std::vector<sv::layer_point> d = positions_of(distorted, "distorted");
  const std::vector<sv::layer_point> u = positions_of(undistorted, "undistorted");
  // Must come before the pairing, which runs over distorted and uses the same index for
  // undistorted.
  if (d.size() != u.size())
    raise_value_error("distorted has " + std::to_string(d.size()) + " positions, undistorted " +
                      std::to_string(u.size()) + ": they come in pairs");
  std::vector<sv::point_pair> pairs;
  for (std::size_t i = 0; i < d.size(); ++i)
    pairs.push_back({d[i], u[i]});
  const sv::pixel_frame frame = frame_of(size);
  const sv::solve_choices choices = choices_of(filmback, fit, params);
  return finish(run_released([&] { return sv::solve_points(pairs, frame, choices); }));
}

py::tuple from_opencv(const py::object& camera_matrix, const py::object& distortion,
                      const py::object& size, const py::object& filmback, const py::object& fit,
                      const py::object& params) {
  // Receives copies of all the numbers, so the solve without the GIL does not depend on the
  // caller's arrays.
  sv::opencv_calibration c;
  auto k = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(camera_matrix);
  if (!k) PyErr_Clear();
  if (!k || k.ndim() != 2 || k.shape(0) != 3 || k.shape(1) != 3)
    raise_value_error(
        "K must be a 3 x 3 camera matrix of numbers, not " +
        (k ? "of shape " + repr_of(py::getattr(k, "shape")) : repr_of(camera_matrix)));
  // The nine entries are copied row by row, as the contiguous layout guarantees: fx, s, cx, then
  // 0, fy, cy, then 0, 0, 1.
  std::copy(k.data(), k.data() + 9, c.camera_matrix.begin());
  auto d = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(distortion);
  if (!d) PyErr_Clear();
  // A list, or a row or column as OpenCV's calibrateCamera returns it.
  if (!d || d.ndim() < 1 || d.ndim() > 2 || (d.ndim() == 2 && d.shape(0) != 1 && d.shape(1) != 1))
    raise_value_error(
        "dist must be a list (or a row or column) of OpenCV's distortion coefficients, not " +
        (d ? "of shape " + repr_of(py::getattr(d, "shape")) : repr_of(distortion)));
  // Shapes (5,), (1, 5) and (5, 1) all give the same five coefficients in order. Their number is
  // not checked here.
  c.distortion.assign(d.data(), d.data() + d.size());
  const sv::pixel_frame frame = frame_of(size);
  c.width = frame.width;
  c.height = frame.height;
  const sv::solve_choices choices = choices_of(filmback, fit, params);
  return finish(run_released([&] { return sv::solve_opencv(c, "the calibration", choices); }));
}

}  // namespace

// Makes the warning class before the functions that issue it, then adds the result class, the
// solves and a static method on Lens.
void bind_solve(py::module_& m) {
  // The part before the dot becomes the class's __module__, so users see ldwarp and not the
  // extension's own name. As a UserWarning it obeys Python's usual filters.
  solve_warning = PyErr_NewExceptionWithDoc(
      "ldwarp.SolveWarning",
      "What a solve warns of: a view without the board, a fit the observations leave open, a "
      "lens beyond the model (`ldwarp solve` prints the same lines).",
      PyExc_UserWarning, nullptr);
  if (!solve_warning) throw py::error_already_set();
  // The module takes its own reference and the one from the creation is dropped here, so
  // solve_warning does not own the class.
  m.attr("SolveWarning") = py::reinterpret_steal<py::object>(solve_warning);

  // No constructor is bound, so Python code gets a Residual only from a solve. The list properties
  // are converted on each read: changing a returned list does not change the Residual.
  py::class_<residual>(m, "Residual", R"doc(
What a solve measured, in pixels of the image, for the lens it returned (its values rounded to
1/65536 as the effect holds them).

rms, max: the residuals' root mean square and largest magnitude, px: distances of the corners
from their rows' and columns' lines after undistort (chessboard), or of the undistorted positions
from where they should be (OpenCV calibration, points). count: the number of residuals (two a
corner, one a pair). points: the corners of every board found, or the pairs. images: the images
the board was found in (0 for the other sources). skipped: the positions in `images` of those
without it.
deviations: the standard deviation of each fitted parameter by name (empty when the observations
do not determine them all; then `determined` is False). warnings: what the solve warned of, each
also issued as an ldwarp.SolveWarning. summary: the line `ldwarp solve` prints first.
held_out: the views left out of the fit (solve_chessboard's holdout), each a dict of its "image"
(position in `images`) and its "rms", "max" (px) and "count" of distances from its rows' and
columns' lines through the solved lens; rms, max, count and points are the fitted views' only.
)doc")
      .def_readonly("rms", &residual::rms)
      .def_readonly("max", &residual::max)
      .def_readonly("count", &residual::count)
      .def_readonly("points", &residual::points)
      .def_readonly("images", &residual::images)
      .def_readonly("skipped", &residual::skipped)
      .def_readonly("warnings", &residual::warnings)
      .def_readonly("summary", &residual::summary)
      .def_readonly("determined", &residual::determined)
      .def_property_readonly("held_out",
                             [](const residual& r) {
                               // Builds new dicts at each read, in the order the library gave the
                               // views.
                               py::list out;
                               for (const residual::held_out& h : r.held) {
                                 py::dict d;
                                 d["image"] = h.image;
                                 d["rms"] = h.rms;
                                 d["max"] = h.max;
                                 d["count"] = h.count;
                                 out.append(d);
                               }
                               return out;
                             })
      .def_property_readonly("deviations",
                             [](const residual& r) {
                               py::dict d;
                               // Python dicts keep insertion order, so the names come out in the
                               // order of the library's parameters.
                               for (const auto& [name, value] : r.deviations)
                                 d[py::str(name)] = value;
                               return d;
                             })
      .def("__repr__", [](const residual& r) {
        // snprintf cuts a text that is too long, so an enormous residual shortens the repr and
        // does not overrun the buffer.
        char text[96];
        std::snprintf(text, sizeof text, "ldwarp.Residual(rms=%.4f px, max=%.4f px, ", r.rms,
                      r.max);
        // A 9 x 6 board found in one image reads "108 distances of 54 corners from their lines, 1
        // images"; the other sources read, say, "40 positions".
        std::string s =
            text + std::to_string(r.count) +
            (r.lines ? " distances of " + std::to_string(r.points) + " corners from their lines"
                     : " positions");
        if (r.lines) {
          s += ", " + std::to_string(r.images) + " images";
          if (!r.skipped.empty()) s += ", skipped " + repr_of(py::cast(r.skipped));
        }
        return s + ")";
      });

  m.def("solve_chessboard", &solve_chessboard, py::arg("images"), py::arg("board"), py::kw_only(),
        py::arg("filmback") = py::none(), py::arg("fit") = py::none(),
        py::arg("params") = py::none(), py::arg("holdout") = 0, R"doc(
Solves a lens from views of a printed chessboard, as `ldwarp solve --chessboard` does: the fit
makes the board's rows and columns straight (no camera pose or focal length needed).
Returns (Lens, Residual).

images: a sequence (any iterable) of views, each an image path (str or os.PathLike; any format
`ldwarp` reads) or an (H, W) or (H, W, C) array of uint8, uint16 (0..65535) or float32 (0..1);
every view the same size. A view is taken as grey: colour (C >= 3) as the mean of its first
three channels, grey (C = 1, or C = 2 with alpha) as its first; alpha and further channels are
not looked at. An array is converted as a file of the same pixels is read, so both give the same
lens.
board: (columns, rows), the inner corners (a board of 10 x 7 squares is (9, 6)), each at least 3.
filmback: (width, height) in cm, as --filmback (default: the effect's width 3.14 and the image's
aspect). fit: the free parameters, a list of names or one comma-separated str, as --fit (default:
all but "Anamorphic Squeeze"). params: {name: value}, as --param: the value a held parameter
keeps, or where a free one starts. holdout: views left out of the fit, as --holdout: of the n
views showing the board, those at ranks floor((i + 1/2) n / holdout), i = 0 .. holdout - 1; each
is measured with the solved lens (Residual.held_out).

A view without the whole board is skipped: its position is in Residual.skipped, and an
ldwarp.SolveWarning names it. No board in any view raises ValueError. ValueError for bad
arguments, too few corners; OSError for an image that cannot be read; RuntimeError for a fit
the solver gives up on.
)doc");

  m.def("solve_points", &solve_points, py::arg("distorted"), py::arg("undistorted"),
        py::arg("size"), py::kw_only(), py::arg("filmback") = py::none(),
        py::arg("fit") = py::none(), py::arg("params") = py::none(), R"doc(
Solves a lens from pairs of positions, as `ldwarp solve --points` does: distorted[i] must
undistort to undistorted[i]. Each an (N, 2) or (N, 1, 2) array-like of positions in pixels of an
image of `size` (width, height): pixel (i, j) centred at integer (i, j), y down (the effect's
convention: unit u = (x + 0.5) / W, v = (y - 0.5) / H). filmback, fit, params as for
solve_chessboard. Returns (Lens, Residual); ValueError for bad arguments or too few pairs.
)doc");

  // Borrows the class that bind_lens registered in order to add a method to it, so bind_lens has
  // to run first; otherwise the lookup fails and so does the import.
  auto lens_class = py::reinterpret_borrow<py::class_<lens>>(m.attr("Lens"));
  // Although a static method of Lens, it returns the pair (Lens, Residual) like the other solves,
  // not a bare Lens.
  lens_class.def_static("from_opencv", &from_opencv, py::arg("K"), py::arg("dist"), py::arg("size"),
                        py::kw_only(), py::arg("filmback") = py::none(),
                        py::arg("fit") = py::none(), py::arg("params") = py::none(), R"doc(
The lens closest to an OpenCV calibration, as `ldwarp solve --opencv` fits it: the model is fitted
to OpenCV's own mapping over the whole frame. Returns (Lens, Residual).

K: the 3 x 3 camera matrix [fx s cx; 0 fy cy; 0 0 1] (camera_matrix). dist: OpenCV's distortion
coefficients (distortion_coefficients), k1 k2 p1 p2 [k3 [k4 k5 k6 [s1 s2 s3 s4 [tx ty]]]]: 4, 5,
8, 12 or 14 of them, a list or a row or column as calibrateCamera returns them. Every coefficient
takes part in OpenCV's mapping, those beyond k3 too; what the model cannot follow (the tangential
p1, p2, the rational, thin prism and tilt terms) shows in the residual, and a residual beyond
0.5 px gets an ldwarp.SolveWarning. size: (width, height) of the calibrated images, in pixels.
filmback, fit, params as for solve_chessboard. ValueError for a K, dist or size that is not a
calibration's, or a distortion OpenCV cannot invert over most of the frame.
)doc");
}

}  // namespace ldw_python
