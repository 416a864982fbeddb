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
// A front end that takes a render's options as texts (the command line, a farm job's file, the
// Python module) holds them in one ldw::render_options (shot/render_options.h), made from its
// table; shot_request_of gives the shot they ask for and open_configured_effect their effect.
//
// Every call returns its errors as values, one line of text each (a sequence's names the frame)
// with the kind of failure (base/result.h: error_kind), and for the file system's the path and
// errno; none throws, prints or ends the process. Nothing is shared between objects: two effects
// may render two shots on two threads of one process at the same time (they open one at a time, and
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
#include "lens_files/lens_map.h"
#include "lens_files/overscan_measure.h"
#include "lens_files/param_listing.h"
#include "lens_files/param_values.h"
#include "lens_files/settings.h"
#include "base/render_path.h"
#include "base/image_types.h"
#include "base/result.h"
#include "base/version.h"
#include "base/sample_filter.h"
#include "plates/image_library.h"
#include "plates/interrupt_cleanup.h"
#include "shot/render_options.h"

namespace ldw {

class effect_session;  // the effect through the host (shot/effect_runner.h)

// The Software tag of every file the library writes, unless the caller gives another.
inline constexpr const char default_software[] = "ldwarp " LDWARP_VERSION;

// ---- the effect ---------------------------------------------------------------------------------

struct effect_options {
  std::string module_path;  // empty: zev_classic_ld.so beside the running executable
  int threads = 0;          // worker threads of a render; 0 = all cores; below 0 an error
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
  // Gives the instance `values`; every parameter not in them goes back to its default. Values that
  // give no image (check_lens_gives_image: a filmback or a field of view of no width or height, a
  // squeeze of 0) are refused, of kind invalid_argument.
  status configure(const settings& values);
  // Lets go of the module: global setdown when this is the last effect of its module file. Fails
  // when setdown fails or the effect still holds handles or parameter checkouts then. Later calls
  // do nothing; the destructor calls it when the caller did not.
  status close();

  // The effect through the host, for the library's own parts and its benchmarks.
  effect_session& session() { return *session_; }

 private:
  explicit effect(std::unique_ptr<effect_session> session);
  std::unique_ptr<effect_session> session_;
};

// The module an effect_options without a module_path opens: zev_classic_ld.so beside the running
// executable.
std::string default_module_path();

// effect::open for a program whose whole process renders with `options.threads` threads: above 0,
// the image library's own threads are bounded to the same number first.
result<std::unique_ptr<effect>> open_effect_bounded(const effect_options& options);

// An open effect and the parameter values it renders with.
struct configured_effect {
  std::unique_ptr<effect> fx;
  settings values;
};

// open_effect_bounded, with the values of the lens file `lens` (none when empty) and the
// assignments `params` ("NAME=VALUE") after them, checked against the effect's parameters.
result<configured_effect> open_configured_effect(const effect_options& options,
                                                 const std::string& lens,
                                                 const std::vector<std::string>& params);

// ---- shots --------------------------------------------------------------------------------------

// A shot: its files, frames and how they are rendered (shot_request_of makes one of the render
// options).
struct shot_request {
  std::string input;     // an image file, or a sequence pattern: plate.%04d.exr, plate.####.exr
  std::string output;    // likewise; a frame field exactly when the input has one
  std::string frames;    // sequences only: "1001-1100", "1001-1100x2", "1,5,9" or combinations
  std::string overscan;  // "" none; "N" pixels or "P%" of the plate's size on each side, or "auto"
                         // (auto_padding: what the lens of every frame needs)
  // With "auto": the frames whose lenses the padding holds, as `frames` is written; empty: the
  // frames rendered. A shot rendered in parts (a farm's tasks) gives each part the whole list.
  std::string overscan_frames;
  render_path path = render_path::smart;
  // Working depth; unset: 8 bits for uint8 files, float otherwise (uint16 files included, which
  // come back exact; the host's 16 bits hold 0..32768, so image_depth::u16 loses every other
  // level).
  std::optional<image_depth> depth;
  file_type data_type = file_type::as_input;
  std::string
      compression;  // the output's compression ("zip", "piz", "lzw", ...); empty: the input's
  // Every channel of the input is written, warped with the colour's positions; these take the
  // nearest sample instead of a blend (a channel's whole name or the part after its last '.',
  // ignoring case; plates/image_io.h has the rest). Unset: Z, ZBack, depth, id, objectId,
  // object_id, materialId, material_id, matteId, matte_id, instanceId, instance_id, elementId,
  // element_id, crypto*, cryptomatte; a list whose first name begins with '+' adds to those.
  // Channels of 32-bit integers are always nearest.
  std::optional<std::vector<std::string>> nearest_channels;
  // Deep parts of a multi-part OpenEXR are left out (with a warning naming them) instead of
  // stopping the shot.
  bool skip_deep_parts = false;
  // An input without windows (not OpenEXR) that is its frame with this overscan round it ("N" or
  // "P%", as `overscan`): the lens's frame is the image less that border. Empty: the file's
  // ldwarp:lens record says where its frame is, when it has one; else the image is the frame.
  std::string frame_overscan;
  // Every frame through the effect; otherwise the first frame records its sample positions and
  // later frames are warped with them (the same bits, without the lens arithmetic).
  bool per_frame = false;
  // How the layer is sampled between its pixels; recorded positions are replayed with it too.
  sample_filter filter = sample_filter::bilinear;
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

// ---- render options (shot/render_options.h) ----------------------------------------------------

// Whether every option is one its line in the table allows; the error names the first that is not
// by its key: path "fast" is not smart or plain.
status check_render_options(const render_options& options);

// The shot that `options` ask for, once check_render_options accepts them (their effect, lens and
// printing aside).
result<shot_request> shot_request_of(const render_options& options);

// The library's values that the options' texts name; a text the table does not allow gives the
// default.
render_path render_path_named(const std::string& text);           // "smart", "plain"
std::optional<image_depth> depth_named(const std::string& text);  // "8", "16", "float"; "": unset
file_type file_type_named(const std::string& text);   // "uint8", "uint16", "half", "float"
sample_filter filter_named(const std::string& text);  // "bilinear", "bicubic", "lanczos3"

// The effect the options name (plugin, threads), with their parameter values (lens, params).
result<configured_effect> open_configured_effect(const render_options& options);

// Where a shot's time went. Frames are read and written on the process's pool beside the render,
// several at once, so the read and write times (each summed over its frames) may each exceed the
// wall time; waiting is the time the shot's own thread spent on a read or a write it needed.
struct shot_stats {
  int frames = 0;             // frames of the plan
  int written = 0;            // frames reported written (frame_written)
  int rendered = 0;           // frames through the effect
  int replayed = 0;           // frames warped with positions recorded on an earlier frame
  double wall_seconds = 0;    // the whole of render_shot
  double cpu_seconds = 0;     // the process's user + system time meanwhile (every thread of it)
  double read_seconds = 0;    // decoding and converting frames, summed over the frames
  double render_seconds = 0;  // frames through the effect, with the warps of their other channels
  double replay_seconds = 0;  // frames warped with recorded positions, likewise
  double write_seconds = 0;   // converting, encoding and committing frames, summed over the frames
  double waiting_seconds = 0;
  // The pipeline: frames read ahead and being encoded at most at once, encoded frames waiting
  // to land at most beside them, and the most frames held at any time (read ahead, rendering,
  // being written).
  int reads_ahead = 0;
  int writes_behind = 0;
  int landing_behind = 0;
  int frames_in_flight = 0;
  std::size_t frame_bytes = 0;   // of the largest frame's decoded images (layer and other planes)
  std::size_t output_bytes = 0;  // of the largest frame's output (world and warped planes)
  // The most bytes of frame images the shot held at once: decoded frames and outputs, those
  // kept for reuse included; at most (reads_ahead + 1) x frame_bytes + (writes_behind + 2) x
  // output_bytes.
  std::size_t peak_image_bytes = 0;
};

struct shot_callbacks {
  // After a frame's file is complete, in frame order.
  std::function<void(int frame, const std::string& path)> frame_written;
  // Something worth knowing that does not stop the shot; each kind at most once per shot.
  std::function<void(const std::string& message)> warning;
  // Asked before each frame is read from the queue and rendered; true ends the shot with the error
  // "frame N: cancelled" ("cancelled" for one image; of kind cancelled) once the frames rendered
  // so far are written.
  std::function<bool()> cancel;
  // What the effect module printed to standard output while rendering a frame (the library keeps
  // it off the process's standard output).
  std::function<void(int frame, const std::string& text)> module_output;
  // Filled in when not null, when render_shot returns, also when the shot fails.
  shot_stats* stats = nullptr;
};

// Configures `fx` with `values` and renders every frame of `plan`. Before any of that, every
// frame's input must exist, or the error names all that are missing (not_found, with the first
// missing file as its path).
//
// Several frames are in flight at once: the next frames are read ahead and earlier ones written
// behind, several side by side, while a frame renders; the decoded frames and output worlds of
// encoded frames are reused for later ones. A frame's file takes its name only once every earlier
// frame's has, so files land, and frame_written reports them, in frame order; an encoded frame
// waiting for its turn holds only its encoded file, and as many may wait as are encoded at once.
// With a bound on threads (effect_options::threads) reading, rendering and writing take turns
// instead, one frame at a time. Memory: the frames read ahead and the one rendering (decoded), the
// outputs being encoded, that of the frame rendering and one kept for the next
// (shot_stats::peak_image_bytes), and each write's encoded file besides; fewer frames are kept in
// flight when that would pass half of the machine's memory.
//
// The first error stops the shot, with that error; frames reported written before it are
// complete, and no partial file is left. When a frame's write fails, no later frame is written:
// the frames after it that are being encoded already are abandoned before they take their names
// (their temporary files removed; an output left by an earlier run under such a name stays as it
// was), so every file of this run is of a frame before the failed one.
status render_shot(effect& fx, const settings& values, const shot_plan& plan,
                   const shot_callbacks& callbacks = {});

// One image in memory through the effect, for callers that hold their pixels themselves:
// `layer` at its own depth (the plain path takes 8 bits only); the result is the layer's size.
result<pixels::Image> render_image(effect& fx, const settings& values, const pixels::Image& layer,
                                   render_path path = render_path::smart,
                                   sample_filter filter = sample_filter::bilinear);

// ---- pixels in memory ---------------------------------------------------------------------------

// Interleaved pixels that a caller holds (a Python array, say), rows without padding, laid out as a
// file of that many channels: 1 grey, 2 grey and alpha, 3 red, green, blue, 4 with alpha last.
// Values are on a file's scale: 0..255, 0..65535, float as it is. Alpha is straight, or with
// `premultiplied` colour is premultiplied by alpha, as a file of associated alpha (OpenEXR) holds
// it: then the pixels go through as such a file's do, and come out premultiplied too. Without
// alpha the pixels are opaque, and `premultiplied` changes nothing.
enum class sample_type { uint8, uint16, float32 };
struct pixel_buffer {
  int width = 0;
  int height = 0;
  int channels = 0;
  sample_type type = sample_type::uint8;
  const void* data = nullptr;
  bool premultiplied = false;
};

// How the pixels go through the effect, as the same pixels in a file would for `ldwarp render`.
struct pixels_request {
  render_path path = render_path::smart;
  std::optional<image_depth> depth;  // unset: 8 bits for uint8, float for uint16 and float32
  std::string overscan;              // as shot_request::overscan
  sample_filter filter = sample_filter::bilinear;  // as shot_request::filter
};

// The rendered pixels in the layout and type of the input, the overscan border included.
struct rendered_pixels {
  int width = 0;
  int height = 0;
  int channels = 0;
  sample_type type = sample_type::uint8;
  std::vector<unsigned char> data;
};

// A request checked against its pixels: the errors of arguments, before any rendering.
class pixels_plan {
 public:
  struct parsed;
  const parsed& details() const { return *parsed_; }

 private:
  friend result<pixels_plan> plan_pixels(const pixels_request& request, const pixel_buffer& in);
  explicit pixels_plan(std::shared_ptr<const parsed> p) : parsed_(std::move(p)) {}
  std::shared_ptr<const parsed> parsed_;
};

result<pixels_plan> plan_pixels(const pixels_request& request, const pixel_buffer& in);

// Configures `fx` with `values` and renders `in` as render_shot renders one image file holding the
// same pixels: the same conversions to the working depth and back, the same overscan, the same
// bytes out. `in` must be the buffer the plan was made for.
result<rendered_pixels> render_pixels(effect& fx, const settings& values, const pixels_plan& plan,
                                      const pixel_buffer& in);

// The STMap of write_stmap in memory: three floats per pixel (s, t, 0), rows top to bottom.
result<std::vector<float>> stmap_values(effect& fx, const settings& values, int width, int height);

// The sample positions of one render through the effect, recorded once, to warp any number of
// images of one size with them: each as render_pixels renders it with the same values and request
// (the same bytes), without the lens arithmetic; the smart path, the depth of each image's type.
// Read only once made: any number of threads may warp with one warp at the same time.
class pixels_warp {
 public:
  struct parsed;
  const parsed& details() const { return *parsed_; }
  int width() const;  // the images it takes
  int height() const;
  int output_width() const;  // what it gives: larger by the overscan border
  int output_height() const;

 private:
  friend result<pixels_warp> record_pixels_warp(effect& fx, const settings& values,
                                                const pixels_request& request, int width,
                                                int height);
  explicit pixels_warp(std::shared_ptr<parsed> p) : parsed_(std::move(p)) {}
  std::shared_ptr<parsed> parsed_;
};

// Configures `fx` with `values` and records the positions of a render of `request` for images of
// `width` x `height` (request.path smart; request.depth unset).
result<pixels_warp> record_pixels_warp(effect& fx, const settings& values,
                                       const pixels_request& request, int width, int height);

// `in` (of the warp's size) through the warp into `out`: output_width x output_height pixels of
// in.channels channels of in.type, rows without padding; `threads` 0 = all cores, of the process
// pool.
status warp_pixels(const pixels_warp& warp, const pixel_buffer& in, void* out, int threads = 0);

// The warp's positions as stmap_values gives them for the output's size.
std::vector<float> pixels_warp_stmap(const pixels_warp& warp);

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

}  // namespace ldw

#endif  // LDWARP_SHOT_H
