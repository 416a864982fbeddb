// The options of a render, in one table. The command line's `ldwarp render` options, the "render"
// object of a farm job's file (settings.json) and the keywords of the Python module's render_shot
// are each made from the table, so that an option added here reaches every front end and every
// task of a farm job; shot_request_of (shot/shot.h) turns the options into the shot they ask for.
//
// A new option is a member of render_options and its line in `render_option::table`; the build
// fails while a member has no line. Its line says, besides its name and flag, how a farm job keeps
// it: by default it is written to the job file and every task renders with it, and the Python
// module takes it as a keyword.
#ifndef LDWARP_SHOT_RENDER_OPTIONS_H
#define LDWARP_SHOT_RENDER_OPTIONS_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ldw {

// Every option of `ldwarp render`, as the command line gives them (empty texts and lists: not
// given). The initializers are the defaults; whoever needs one reads it from render_options{}.
struct render_options {
  std::string in;                   // an image file or a sequence pattern (shot_request::input)
  std::string out;                  // likewise (shot_request::output)
  std::string frames;               // the frame list text, e.g. "1001-1100"
  std::string plugin;               // the effect module; empty: the one beside the executable
  int threads = 0;                  // of the whole process; 0: all cores
  std::vector<std::string> params;  // "NAME=VALUE", after the lens file's values
  std::string lens;                 // a lens file
  std::string path = "smart";
  std::string depth;
  std::string data_type;
  std::string overscan;
  std::string overscan_frames;  // with --overscan auto: the frames whose lenses it holds
  bool per_frame = false;
  std::string filter = "bilinear";
  std::string compression;                    // empty: the input's
  std::vector<std::string> nearest_channels;  // empty: the default list
  bool skip_deep_parts = false;               // deep parts of a multi-part OpenEXR left out
  std::string frame_overscan;  // an input without windows is its frame with this border round it
  bool quiet = false;
  bool verbose = false;
  bool stats = false;  // where the time went, on standard error
};

namespace render_option {

// How a farm job holds an option.
enum class job_file {
  kept,      // in the job file, and every task renders with it
  optional,  // kept; a job file written before the option existed has none, which reads as the
             // default
  not_kept,  // not in the job file: the task's own frames and CPUs, or its own printing
};

// How an earlier job's value is compared with the one asked for now, to tell whether the frames
// it left are frames of the render asked for.
enum class sameness {
  value,
  path_in_folder,  // a path relative to the folder the command was given in
  file_content,    // a file, by its bytes (a job keeps a copy of it)
  irrelevant,      // no bearing on the pixels
};

// How the command line takes a list.
enum class list_form {
  repeated,         // one value a flag: --param A=1 --param B=2
  comma_separated,  // --nearest-channels Z,depth
};

struct choice_list {
  const char* const* names = nullptr;
  std::size_t count = 0;
};

// One option's line: its member, its name (`key`: the member of the job file's "render" object and
// the Python keyword), the command line's flag and help, and how each front end treats it.
template <class T>
struct entry {
  using value_type = T;
  T render_options::*member = nullptr;
  const char* key = nullptr;
  // CLI11's names: "-d,--data-type"; a name without dashes is positional.
  const char* flag = nullptr;
  const char* help = nullptr;
  const char* label = nullptr;  // in messages, where it is not the key ("data type")
  job_file job = job_file::kept;
  bool given_to_task = false;  // whether a task's command line (render --settings) may give it
  sameness same = sameness::value;
  bool python_keyword = true;  // render_shot's keyword; else the binding gives it its own way
  choice_list choices;         // texts: the values allowed besides the default
  int min = 0, max = -1;  // whole numbers: the range allowed besides the default, if min <= max
  list_form list = list_form::repeated;

  constexpr const char* name() const { return label ? label : key; }

  constexpr entry labelled(const char* text) const {
    return with([&](entry& e) { e.label = text; });
  }
  constexpr entry optional_in_job_file() const {
    return with([](entry& e) { e.job = job_file::optional; });
  }
  constexpr entry not_in_job_file() const {
    return with([](entry& e) { e.job = job_file::not_kept; });
  }
  constexpr entry given_to_tasks() const {
    return with([](entry& e) { e.given_to_task = true; });
  }
  constexpr entry compared_as(sameness s) const {
    return with([&](entry& e) { e.same = s; });
  }
  constexpr entry not_a_python_keyword() const {
    return with([](entry& e) { e.python_keyword = false; });
  }
  template <std::size_t N>
  constexpr entry one_of(const char* const (&names)[N]) const {
    static_assert(std::is_same_v<T, std::string>, "choices are texts");
    return with([&](entry& e) { e.choices = {names, N}; });
  }
  constexpr entry within(int lowest, int highest) const {
    static_assert(std::is_same_v<T, int>, "a range is of whole numbers");
    return with([&](entry& e) {
      e.min = lowest;
      e.max = highest;
    });
  }
  constexpr entry comma_separated() const {
    static_assert(std::is_same_v<T, std::vector<std::string>>, "a list");
    return with([](entry& e) { e.list = list_form::comma_separated; });
  }

 private:
  template <class F>
  constexpr entry with(F change) const {
    entry e = *this;
    change(e);
    return e;
  }
};

template <class T>
constexpr entry<T> option(T render_options::*member, const char* key, const char* flag,
                          const char* help) {
  entry<T> line;
  line.member = member;
  line.key = key;
  line.flag = flag;
  line.help = help;
  return line;
}

inline constexpr const char* path_choices[] = {"smart", "plain"};
inline constexpr const char* depth_choices[] = {"8", "16", "float"};
inline constexpr const char* data_type_choices[] = {"uint8", "uint16", "half", "float"};
inline constexpr const char* filter_choices[] = {"bilinear", "bicubic", "lanczos3"};

// In the order of `ldwarp render --help`.
inline constexpr auto table = std::make_tuple(
    option(&render_options::in, "in", "IN", "Input image or sequence pattern")
        .labelled("input")
        .compared_as(sameness::path_in_folder)
        .not_a_python_keyword(),
    option(&render_options::out, "out", "OUT", "Output image or sequence pattern")
        .labelled("output")
        .compared_as(sameness::irrelevant)  // the same outputs are what makes it an earlier job
        .not_a_python_keyword(),
    option(&render_options::frames, "frames", "--frames",
           "Frames of a sequence: 1001-1100, 1001-1100x2, 1,5,9 or combinations")
        .not_in_job_file()  // each task's frames are its own
        .compared_as(sameness::irrelevant)
        .not_a_python_keyword(),
    option(&render_options::plugin, "plugin", "--plugin",
           "Effect module to load (default: zev_classic_ld.so beside ldwarp)")
        .not_a_python_keyword(),  // the module beside the Python module
    option(&render_options::threads, "threads", "--threads",
           "Threads of the whole process, the image library's included (default: all cores)")
        .within(1, 1 << 16)
        .not_in_job_file()  // the CPUs the queue gives each task
        .compared_as(sameness::irrelevant),
    option(&render_options::params, "params", "--param",
           "Effect parameter by the name `ldwarp params` lists, \"NAME=VALUE\" (repeatable; "
           "overrides --lens)")
        .not_a_python_keyword(),  // a Lens holds the values
    option(&render_options::lens, "lens", "--lens",
           "JSON object of effect parameter values by name")
        .compared_as(sameness::file_content)
        .not_a_python_keyword(),
    option(&render_options::path, "path", "--path",
           "Render path: smart (default) or plain (8 bits)")
        .one_of(path_choices),
    option(&render_options::depth, "depth", "--depth",
           "Working depth: 8, 16 or float (default: from the input's data type)")
        .one_of(depth_choices),
    option(&render_options::data_type, "data_type", "-d,--data-type",
           "Output data type: uint8, uint16, half or float (default: the input's)")
        .labelled("data type")
        .one_of(data_type_choices),
    option(&render_options::overscan, "overscan", "--overscan",
           "Transparent border around the plate: N pixels, P% of its size, or auto (what the lens "
           "needs to keep every pixel: ldwarp overscan)"),
    option(&render_options::overscan_frames, "overscan_frames", "--overscan-frames",
           "With --overscan auto: the frames whose lenses the border must hold, as --frames "
           "(default: the frames rendered), so that the parts of a shot rendered apart match")
        .labelled("overscan frames")
        .optional_in_job_file(),  // a job file from before the option pads by its task's frames
    option(&render_options::per_frame, "per_frame", "--per-frame",
           "Render every frame through the effect instead of reusing the first frame's sample "
           "positions")
        .labelled("per-frame"),
    option(&render_options::filter, "filter", "--filter",
           "How the plate is sampled between pixels: bilinear (default), bicubic (Catmull-Rom) or "
           "lanczos3")
        .one_of(filter_choices),
    option(&render_options::compression, "compression", "--compression",
           "Output compression, e.g. zip, piz, dwaa:45 (EXR), lzw (TIFF) (default: the input's)"),
    option(&render_options::nearest_channels, "nearest_channels", "--nearest-channels",
           "Channels taken from the nearest sample, never blended, comma-separated; a list that "
           "begins with + adds to the default (default: Z,ZBack,depth,id,objectId,object_id,"
           "materialId,material_id,matteId,matte_id,instanceId,instance_id,elementId,element_id,"
           "crypto*,cryptomatte)")
        .labelled("nearest channels")
        .comma_separated(),
    option(&render_options::skip_deep_parts, "skip_deep_parts", "--skip-deep-parts",
           "Leave out the deep parts of a multi-part OpenEXR (named in a warning) instead of "
           "stopping")
        .labelled("skip deep parts")
        .optional_in_job_file(),  // a job file from before the option stops at a deep part
    option(&render_options::frame_overscan, "frame_overscan", "--frame-overscan",
           "The input, a file without windows, is its frame with this overscan round it (N pixels "
           "or P% on each side, as --overscan wrote it): the lens's frame is the image less that "
           "border")
        .labelled("frame overscan")
        .optional_in_job_file(),  // a job file from before the option finds the frame as then
    option(&render_options::quiet, "quiet", "-q,--quiet",
           "Nothing on standard error unless something fails")
        .not_in_job_file()
        .given_to_tasks()
        .compared_as(sameness::irrelevant)
        .not_a_python_keyword(),
    option(&render_options::verbose, "verbose", "-v,--verbose",
           "Show what the effect module prints (kept off standard output otherwise)")
        .not_in_job_file()
        .given_to_tasks()
        .compared_as(sameness::irrelevant)
        .not_a_python_keyword(),
    option(
        &render_options::stats, "stats", "--stats",
        "Print where the shot's time went (read, render, replay, write, waiting), the cores used "
        "and the frames in flight, on standard error")
        .optional_in_job_file()
        .given_to_tasks()
        .compared_as(sameness::irrelevant)
        .not_a_python_keyword());

// Calls `f(line)` for every line of the table, in order.
template <class F>
void for_each(F&& f) {
  std::apply([&](const auto&... line) { (f(line), ...); }, table);
}

// Whether `value` is allowed for the option of `line`: its default always is, other values when
// they are among its choices or in its range.
template <class T>
bool allows(const entry<T>& line, const T& value) {
  if (value == render_options{}.*line.member) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (line.choices.count == 0) return true;
    const char* const* end = line.choices.names + line.choices.count;
    return std::find(line.choices.names, end, value) != end;
  } else if constexpr (std::is_same_v<T, int>) {
    return line.min > line.max || (value >= line.min && value <= line.max);
  } else {
    return true;
  }
}

// The choices as a sentence's end: "smart or plain", "uint8, uint16, half or float".
std::string choices_text(const choice_list& choices);

// What the option of `line` allows besides its default, as a sentence's end: "smart or plain",
// "from 1 to 65536".
template <class T>
std::string allowed_text(const entry<T>& line) {
  if constexpr (std::is_same_v<T, int>)
    return "from " + std::to_string(line.min) + " to " + std::to_string(line.max);
  else
    return choices_text(line.choices);
}

// The long form of a flag: "--quiet" of "-q,--quiet".
std::string long_flag(const char* flag);

namespace detail {

// Converts to anything: counts the members an aggregate's braces take.
struct any_member {
  template <class T>
  operator T() const;
};

template <class T, class... A>
constexpr auto braces_take(int) -> decltype(void(T{std::declval<A>()...}), true) {
  return true;
}
template <class T, class... A>
constexpr bool braces_take(...) {
  return false;
}

template <class T, class... A>
constexpr std::size_t member_count() {
  if constexpr (braces_take<T, A..., any_member>(0))
    return member_count<T, A..., any_member>();
  else
    return sizeof...(A);
}

template <class A, class B>
constexpr bool same_member(A render_options::*, B render_options::*) {
  return false;
}
template <class A>
constexpr bool same_member(A render_options::*a, A render_options::*b) {
  return a == b;
}

template <class Line, class... Lines>
constexpr int lines_of(const Line& line, const Lines&... lines) {
  return (int(same_member(line.member, lines.member)) + ...);
}

constexpr bool same_text(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

template <class Line, class... Lines>
constexpr int keys_of(const Line& line, const Lines&... lines) {
  return (int(same_text(line.key, lines.key)) + ...);
}

constexpr bool every_key_once() {
  return std::apply([](const auto&... line) { return ((keys_of(line, line...) == 1) && ...); },
                    table);
}

constexpr bool every_member_once() {
  return std::apply([](const auto&... line) { return ((lines_of(line, line...) == 1) && ...); },
                    table);
}

}  // namespace detail

// Every member has its line, and one only: a member without a line would be lost on its way
// through the command line, a job file or the Python module.
static_assert(std::tuple_size_v<decltype(table)> == detail::member_count<render_options>(),
              "every member of render_options needs its line in render_option::table");
static_assert(detail::every_member_once(), "a member of render_options has two lines in the table");
// A key names the option in the job file and as a Python keyword.
static_assert(detail::every_key_once(), "two lines of the table have the same key");

}  // namespace render_option

}  // namespace ldw

#endif  // LDWARP_SHOT_RENDER_OPTIONS_H
