// The shot library: the lens distortion effect on image files and frame sequences, for the
// command-line tool, a Python module, render-farm task runners and tests.
//
//   auto fx = ldw::effect::open({});  // the module beside the executable
//   auto values = ldw::settings::collect((*fx)->parameters(), "lens.json", {"Distortion=0.1"});
//   ldw::shot_request shot;
//   shot.input = "plate.%04d.exr";
//   shot.output = "out.%04d.exr";
//   shot.frames = "1001-1100";
//   auto plan = ldw::plan_shot(shot);
//   ldw::status done = ldw::render_shot(**fx, *values, *plan, callbacks);
//
// Every call returns its errors as values, one line of text each (a sequence's names the frame);
// none throws, prints or ends the process. Nothing is shared between objects: two effects may
// render two shots on two threads of one process at the same time (they open one at a time, and
// share the process's thread pool). One effect serves one thread at a time. Files are written to a
// temporary name beside them and renamed when complete; a caller that wants those removed when the
// process is interrupted calls install_interrupt_cleanup() once.
#ifndef LDWARP_SHOT_H
#define LDWARP_SHOT_H

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lens_model/lens_settings.h"
#include "pixels/image.h"
#include "shot/param_values.h"
#include "shot/render_path.h"
#include "shot/result.h"

namespace ldw {

class effect_session;  // the effect through the host (shot/effect_runner.h)

// The Software tag of every file the library writes, unless the caller gives another.
inline constexpr const char default_software[] = "ldwarp " LDWARP_VERSION;

// ---- the effect ---------------------------------------------------------------------------------

struct effect_options {
  std::string module_path;  // empty: zev_classic_ld.so beside the running executable
  int threads = 0;          // worker threads of a render; 0 = all cores
};

// Effect parameter values by parameter index, checked against the effect's table: from a lens file,
// from "NAME=VALUE" texts and from typed lens settings. Sliders are rounded to the nearest 1/65536,
// half away from zero, and refused outside their valid range; parameters never set keep the
// effect's defaults.
class settings {
 public:
  explicit settings(param_table table) : table_(std::move(table)) {}

  // The lens file first, then the assignments in order, so that the later wins.
  static result<settings> collect(const param_table& table, const std::string& lens_file,
                                  const std::vector<std::string>& assignments);

  // Every member of the JSON object {"NAME": VALUE, ...} in the file `path`.
  status read_lens_file(const std::string& path);
  // One "NAME=VALUE".
  status assign(const std::string& assignment);
  // Every field of `lens` the effect has (the field of view only where it is set).
  status set_lens(const brax::lens_settings& lens);
  // The values as lens settings: what was set, the effect's defaults elsewhere.
  brax::lens_settings lens() const;

  const param_settings& values() const { return values_; }
  const param_table& table() const { return table_; }

 private:
  param_table table_;
  param_settings values_;
};

// One loaded effect module with its instance set up.
class effect {
 public:
  static result<std::unique_ptr<effect>> open(const effect_options& options);
  ~effect();
  effect(const effect&) = delete;
  effect& operator=(const effect&) = delete;

  // The effect's parameters as it registers them.
  const param_table& parameters() const;
  // Settings over this effect's parameters, none set yet.
  settings new_settings() const { return settings(parameters()); }
  // The effect's about text, lines broken with '\n'.
  result<std::string> about_text();
  // Gives the instance `values`; every parameter not in them goes back to its default.
  status configure(const settings& values);

  // The effect through the host, for the library's own parts and its benchmarks.
  effect_session& session() { return *session_; }

 private:
  explicit effect(std::unique_ptr<effect_session> session);
  std::unique_ptr<effect_session> session_;
};

// The module an effect_options without a module_path opens: zev_classic_ld.so beside the running
// executable.
std::string default_module_path();

// ---- shots --------------------------------------------------------------------------------------

enum class image_depth { u8, u16, f32 };
// The data type of written files.
enum class file_type { as_input, uint8, uint16, half, float32 };

// A shot as a command line or a job gives it.
struct shot_request {
  std::string input;     // an image file, or a sequence pattern: plate.%04d.exr, plate.####.exr
  std::string output;    // likewise; a frame field exactly when the input has one
  std::string frames;    // sequences only: "1001-1100", "1001-1100x2", "1,5,9" or combinations
  std::string overscan;  // "" none; "N" pixels or "P%" of the plate's size on each side
  render_path path = render_path::smart;
  std::optional<image_depth> depth;  // working depth; unset: 8 bits for uint8 files, 16 for
                                     // uint16, float otherwise
  file_type data_type = file_type::as_input;
  // Every frame through the effect; otherwise the first frame records its sample positions and
  // later frames are warped with them (the same bits, without the lens arithmetic).
  bool per_frame = false;
  std::string software = default_software;
};

// A request checked and parsed: its file names, frames and overscan.
class shot_plan {
 public:
  const shot_request& request() const;
  bool sequence() const;
  // The frames in the order given; {0} for one image.
  const std::vector<int>& frames() const;
  std::string input_path(int frame) const;
  std::string output_path(int frame) const;

  struct parsed;
  const parsed& details() const { return *parsed_; }

 private:
  friend result<shot_plan> plan_shot(const shot_request& request);
  explicit shot_plan(std::shared_ptr<const parsed> p) : parsed_(std::move(p)) {}
  std::shared_ptr<const parsed> parsed_;
};

result<shot_plan> plan_shot(const shot_request& request);

// Where a shot's time went. Reads and writes run on the pool beside the render, so their times
// add up over the frames in flight and together exceed the wall time when they overlap.
struct shot_stats {
  double wall_seconds = 0;      // the whole shot
  double cpu_seconds = 0;       // the process's user + system time during the shot
  double read_seconds = 0;      // reading and converting frames, summed over the readers
  double render_seconds = 0;    // frames through the effect
  double replay_seconds = 0;    // frames warped with recorded positions
  double write_seconds = 0;     // converting and writing frames, summed over the writers
  double waiting_seconds = 0;   // the shot's own thread waiting for a read or a write
  int rendered = 0;             // frames through the effect
  int replayed = 0;             // frames warped with recorded positions
  int frames_in_flight = 0;     // frames held at once at most: read ahead, rendering, written
  std::size_t frame_bytes = 0;  // of one working frame (the largest)
};

struct shot_callbacks {
  // After a frame's file is complete, in frame order.
  std::function<void(int frame, const std::string& path)> frame_written;
  // Something worth knowing that does not stop the shot; each kind at most once per shot.
  std::function<void(const std::string& message)> warning;
  // Asked before each frame is read from the queue and rendered; true ends the shot with the error
  // "frame N: cancelled" ("cancelled" for one image) once the frames rendered so far are written.
  std::function<bool()> cancel;
  // Filled in when not null, also when the shot fails.
  shot_stats* stats = nullptr;
};

// Configures `fx` with `values` and renders every frame of `plan`: the next frames are read and
// the previous ones written (several at once) while a frame renders. The first error stops the
// shot; frames written before it are complete, and no partial file is left.
status render_shot(effect& fx, const settings& values, const shot_plan& plan,
                   const shot_callbacks& callbacks = {});

// One image in memory through the effect, for callers that hold their pixels themselves:
// `layer` at its own depth (the plain path takes 8 bits only); the result is the layer's size.
result<pixels::Image> render_image(effect& fx, const settings& values, const pixels::Image& layer,
                                   render_path path = render_path::smart);

// ---- other outputs ------------------------------------------------------------------------------

// The effect's sample positions as an STMap: a float image, R = s = (x + 0.5) / width and
// G = t = 1 - (y + 0.5) / height for the sample position (x, y) of every output pixel, B = 0.
status write_stmap(effect& fx, const settings& values, int width, int height,
                   const std::string& path, const std::string& software = default_software);

struct grid_request {
  int width = 1920;
  int height = 1080;
  int spacing = 64;                           // pixels between lines, at least 2
  file_type data_type = file_type::as_input;  // as_input: uint8
  std::string software = default_software;
};
// Checks what can be checked before an effect is opened.
status check_grid(const grid_request& request);
// A grid of one-pixel white lines through the effect, written to `path`.
status write_grid(effect& fx, const settings& values, const grid_request& request,
                  const std::string& path);

// Points through the model plug-in by the model's own identifiers ("ID=VALUE"), starting from the
// lens data the effect gives the model at its defaults. One "x y" pair of unit coordinates per line
// of `in`, the mapped pair with 17 significant digits per line of `out`: undistort, or distort when
// `inverse`. `source` names `in` in messages.
struct map_request {
  std::vector<std::string> sets;
  bool inverse = false;
};
status map_points(const map_request& request, std::istream& in, std::ostream& out,
                  const std::string& source);
// The same from the file `path`.
status map_file(const map_request& request, const std::string& path, std::ostream& out);

// The parameter table as a text table and as a JSON array.
std::string parameters_text(const param_table& table);
std::string parameters_json(const param_table& table);

// Removes a temporary file still being written, by any shot of the process, when the process gets
// SIGINT, SIGTERM or SIGHUP, then dies of the signal as it would have.
void install_interrupt_cleanup();

}  // namespace ldw

#endif  // LDWARP_SHOT_H
