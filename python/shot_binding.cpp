// ldwarp.render_shot: a sequence through the shot library, with progress and Ctrl-C.
#include "python/shot_binding.h"

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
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

namespace ro = ldw::render_option;

// A render option in the plain form of its type: None for a text or a list that is not given, as
// a typed argument takes it otherwise.
template <class T>
T plain_form(const ro::entry<T>& line, const py::object& value) {
  // The default comes from a fresh render_options, so it is written in one place for both
  // languages.
  const T fallback = ldw::render_options{}.*line.member;
  // None is accepted only where the default is empty, because that is when keyword_default shows
  // None. A text option with a non-empty default passes None on to the caster, which refuses it.
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::string>>)
    if (value.is_none() && fallback.empty()) return fallback;
  py::detail::make_caster<T> caster;
  if (!caster.load(value, true)) {
    // The last branch serves every remaining type, so an option of a new type needs its own words
    // here.
    const char* kind = std::is_same_v<T, bool>          ? "True or False"
                       : std::is_same_v<T, int>         ? "a whole number"
                       : std::is_same_v<T, std::string> ? "None or a text"
                                                        : "None or a list of texts";
    throw py::type_error(std::string(line.key) + " must be " + kind + ", not " +
                         std::string(py::repr(value)));
  }
  return py::detail::cast_op<T>(std::move(caster));
}

template <class T>
void set_keyword(const ro::entry<T>& line, ldw::render_options& options, const py::object& value) {
  // The special form goes first; it returns false without touching the options when the key has
  // none, and only then is the plain form used.
  if (!set_own_form(options, line.key, value)) options.*line.member = plain_form(line, value);
}

// The keyword's default as Python shows it: None for a text or a list not given.
template <class T>
py::object keyword_default(const ro::entry<T>& line) {
  // Python passes a default to the call like a given value, so it goes through set_keyword as
  // well. What is shown here must therefore be accepted there, None included.
  const T value = ldw::render_options{}.*line.member;
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::string>>)
    if (value.empty()) return py::none();
  return py::cast(value);
}

// The lines of the table that are keywords of render_shot, in the table's order.
constexpr std::size_t line_count = std::tuple_size_v<decltype(ro::table)>;

// Adds one for each line flagged as a keyword. It must be a compile-time constant because it sizes
// the array below, and the fold needs a table with at least one line.
template <std::size_t... I>
constexpr std::size_t count_keywords(std::index_sequence<I...>) {
  return (std::size_t(std::get<I>(ro::table).python_keyword) + ...);
}
constexpr std::size_t keyword_count = count_keywords(std::make_index_sequence<line_count>{});

// Collects the indices of the flagged lines. The comma fold runs from left to right, so the
// table's order is kept: flags 0, 1, 0, 1 give {1, 3}. The array is exactly filled, since its size
// counts the same flags.
template <std::size_t... I>
constexpr std::array<std::size_t, keyword_count> find_keywords(std::index_sequence<I...>) {
  std::array<std::size_t, keyword_count> lines{};
  std::size_t n = 0;
  ((std::get<I>(ro::table).python_keyword ? void(lines[n++] = I) : void()), ...);
  return lines;
}
// Maps the position of a keyword to its table line, at compile time because std::get needs a
// constant index.
constexpr std::array<std::size_t, keyword_count> keyword_lines =
    find_keywords(std::make_index_sequence<line_count>{});

// Ignores its index; it exists so that expanding a pack of indices yields one py::object parameter
// for each keyword.
template <std::size_t>
using keyword_value = py::object;

// Takes the options to a request and the request to a plan, raising the error of the stage that
// fails, then runs the plan with the GIL released. The callbacks capture locals by reference, so
// they must not be used after this call.
py::list render_shot(const ldw::render_options& options, const lens& l, const py::object& progress,
                     const py::object& mode) {
  // Every argument is checked before the first frame is read.
  if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
    throw py::type_error("progress must be None or a callable progress(done, total), not " +
                         std::string(py::repr(progress)));
  ldw::result<ldw::shot_request> request = ldw::shot_request_of(options);
  if (!request) raise(request.error());
  ldw::result<ldw::shot_plan> plan = ldw::plan_shot(*request);
  if (!plan) raise(plan.error());
  const ldw::settings values = with_mode(l.values(), mode);

  // Both callbacks run on this thread, between frames, with the GIL taken for the moment they
  // need it. An exception of the progress callback or a signal's (Ctrl-C: KeyboardInterrupt)
  // cancels the shot, and is raised once the frames rendered so far are written.
  std::optional<py::error_already_set> raised;
  // A C++ vector, because it is filled while the GIL is released; the Python list is made from it
  // at the end.
  std::vector<std::string> written;
  const std::size_t total = plan->frames().size();
  ldw::shot_callbacks callbacks;
  callbacks.frame_written = [&](int, const std::string& file) {
    // Recorded before the progress call, so that done includes this file: the third one calls
    // progress(3, total). Files written after an exception are still recorded, but progress is not
    // called again.
    written.push_back(file);
    if (progress.is_none() || raised) return;
    py::gil_scoped_acquire gil;
    try {
      progress(written.size(), total);
    } catch (py::error_already_set& e) {
      // The exception is kept here so that it does not unwind through the library. The move
      // happens while the GIL is held, as it handles Python references.
      raised = std::move(e);
    }
  };
  callbacks.cancel = [&] {
    // Once an exception is kept the answer stays true, and the GIL is not needed to give it.
    if (raised) return true;
    py::gil_scoped_acquire gil;
    // Python only notes a signal when it arrives; this call runs its handler, and does so only on
    // the main thread. A nonzero result leaves an exception set, which error_already_set takes
    // over.
    if (PyErr_CheckSignals() != 0) raised = py::error_already_set();
    return raised.has_value();
  };
  ldw::status done;
  {
    // The block ends before any raise below, so errors are turned into Python exceptions with the
    // GIL held. The lease and then the bound are released at its end, before the GIL is taken
    // back.
    py::gil_scoped_release unlocked;
    // As `ldwarp render --threads N`: the effect's threads and the image library's bounded.
    const image_library_bound bound(options.threads);
    // A failed lease becomes the status of the shot and is raised after the block.
    ldw::result<effect_lease> lease = effect_lease::take(options.threads);
    done = lease ? ldw::render_shot(lease->fx(), values, *plan, callbacks) : lease.error();
  }
  // Looked at before the status, so that the caller sees the exception that cancelled the shot and
  // not an error the cancelling may have left.
  if (raised) throw std::move(*raised);
  if (!done) raise(done.error());
  py::list paths;
  for (const std::string& p : written)
    paths.append(p);
  return paths;
}

// ldwarp.overscan: the measure of `ldwarp overscan`, as the dict its --json prints.
py::object overscan(const lens& l, int width, int height, const py::object& frames) {
  // Frame 0 is used when frames is an empty str, which gives no text and yet is not None.
  std::vector<int> list = {0};
  const std::string text = frames_of(frames);
  if (!text.empty()) {
    ldw::result<std::vector<int>> parsed = ldw::parse_frame_list(text);
    if (!parsed) raise(parsed.error());
    list = *parsed;
  }
  const std::vector<brax::lens_settings> lenses =
      frames.is_none() ? std::vector<brax::lens_settings>{l.image_values().lens()}
                       : ldw::lenses_of(l.values(), list);
  // The optional lets the result be made inside the block without the GIL and read after it; hence
  // the double dereference below.
  std::optional<ldw::result<ldw::overscan_measure>> m;
  {
    py::gil_scoped_release unlocked;
    m = ldw::measure_overscan(lenses, width, height);
  }
  if (!*m) raise((*m).error());
  return py::module_::import("json").attr("loads")(ldw::overscan_json(**m));
}

// render_shot(input, output, frames, lens, progress=None, *, mode=None, KEYWORD=DEFAULT...), one
// keyword for each line of the table that is one.
template <std::size_t... K>
void bind_render_shot(py::module_& m, std::index_sequence<K...>) {
  // The keyword names come from the table, so a line added there as a keyword appears in the help
  // as well.
  static const std::string doc = [] {
    std::string keywords;
    ro::for_each([&](const auto& line) {
      if (line.python_keyword) keywords += (keywords.empty() ? "" : ", ") + std::string(line.key);
    });
    return R"doc(
An image file or a frame sequence through the effect, as `ldwarp render` renders it: the first
frame records its sample positions and later frames replay them (per_frame=True renders each
through the effect), every file written to a temporary name and renamed when complete.

input, output: image files, or sequence patterns (plate.%04d.exr, plate.####.exr); str, bytes
or os.PathLike.
frames: None for one image; "1001-1100", "1001-1100x2", "1,5,9" as for --frames; or frames in
order. progress(done, total) is called after each frame is written (a callable, checked before
anything is rendered). mode as for render(). The
other keywords are the command line's render options of the same names (None: not given): )doc" +
           keywords + R"doc(; depth as for render(). threads bounds every thread of the call, the image
library's reading and writing included, as --threads does (0: all cores); the image library's
setting is the process's, so while calls with bounds run at once it is the smallest of them.

Returns the written files in order. Ctrl-C (or an exception in progress) stops the shot between
frames: the frames written so far stay complete, no partial file is left, and the exception is
raised. Raises ValueError for bad arguments, OSError when a file cannot be read or written,
RuntimeError if the effect fails.
)doc";
  }();
  // The parameters, their names and their defaults all expand from the same K, which keeps the
  // n-th value with the n-th name. Every keyword arrives as a plain object and is converted
  // inside, so its errors are the ones written here and not pybind11's overload message.
  m.def(
      "render_shot",
      [](const py::object& input, const py::object& output, const py::object& frames,
         const lens& l, const py::object& progress, const py::object& mode,
         const keyword_value<K>&... values) {
        // Each call starts from fresh options, so a keyword refused halfway leaves nothing behind.
        // The fold below sets them in the table's order, and the first bad one raises.
        ldw::render_options options;
        options.in = path_of(input, "input");
        options.out = path_of(output, "output");
        options.frames = frames_of(frames);
        (set_keyword(std::get<keyword_lines[K]>(ro::table), options, values), ...);
        return render_shot(options, l, progress, mode);
      },
      py::arg("input"), py::arg("output"), py::arg("frames"), py::arg("lens"),
      py::arg("progress") = py::none(), py::kw_only(), py::arg("mode") = py::none(),
      py::arg_v(std::get<keyword_lines[K]>(ro::table).key,
                keyword_default(std::get<keyword_lines[K]>(ro::table)))...,
      doc.c_str());
}

}  // namespace

// Lens has to be bound before this runs, as the module does, for the signatures generated here to
// show its Python name.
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

  bind_render_shot(m, std::make_index_sequence<keyword_count>{});
}

}  // namespace ldw_python
