// The effect through the standalone host: loading the module, its parameter table, setting values,
// and rendering frames, STMaps and grids. This is the one part of the tool that knows the host.
#ifndef LDWARP_EFFECT_RUNNER_H
#define LDWARP_EFFECT_RUNNER_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/effect_instance.h"
#include "host/module.h"
#include "pixels/filter.h"
#include "lens_model/lens_settings.h"
#include "pixels/image.h"
#include "pixels/replay.h"
#include "lens_files/param_values.h"
#include "base/render_path.h"
#include "base/result.h"
#include "base/sample_filter.h"

namespace ldw {

// The module beside the running executable (the build puts both in <build>/bin), or where an
// installed tree keeps it (<prefix>/lib/ldwarp beside <prefix>/bin).
std::string default_module_path();

// The pixel layer's filter of `filter`.
pixels::Filter pixel_filter_of(sample_filter filter);

// One loaded effect with its instance set up.
class effect_session {
 public:
  // Loads the module at `module_path` and runs global and parameter setup.
  static result<std::unique_ptr<effect_session>> open(const std::string& module_path, int threads);
  // Global setdown when this is the last session of its module file, with what the effect still
  // held then; once (the destructor calls it when nobody did).
  status close();
  ~effect_session();
  effect_session(const effect_session&) = delete;
  effect_session& operator=(const effect_session&) = delete;

  const param_table& table() const { return table_; }
  // The effect's about text.
  result<std::string> about();

  // Gives the instance every value in `settings`; every parameter not in it goes back to its
  // default.
  status apply(const param_settings& settings);
  // Sets "FOV Min" and "FOV Max" to the rectangle [x0, x1] x [y0, y1] of layer pixels (16.16).
  status set_fov(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);

  struct frame {
    pixels::Image output;  // the effect's output world
    int crop_x = 0;        // where the layer's top-left pixel is in it
    int crop_y = 0;
    int width = 0;  // the layer's size
    int height = 0;
    pixels::RecordedPositions positions;  // when recording: per output pixel
    std::string warning;                  // something the host found the effect left behind
    std::string module_output;            // what the module printed while rendering it

    // The part of the output that covers the layer.
    pixels::ImageView view() const;
  };
  // Renders `layer` at its depth, the sampling suites serving `filter`; with `record`, the sampler
  // stores the positions it was asked for. The layer's pixels are handed to the effect where they
  // are.
  result<frame> render(const pixels::Image& layer, render_path path, bool record,
                       sample_filter filter = sample_filter::bilinear);

  int threads() const { return threads_; }
  // The threads of the renders from here on (as `threads` of open), for a caller that keeps the
  // session for calls with other bounds; not while a render runs.
  void set_threads(int threads) { threads_ = threads; }

  // What the effect has left out now (parameter checkouts, handles), "" when nothing: checked at
  // the end of a shot, whose later frames may never have gone through the effect.
  std::string outstanding() const;

 private:
  effect_session() = default;
  std::unique_ptr<ldw_host::Module> module_;
  std::unique_ptr<ldw_host::EffectInstance> instance_;
  param_table table_;
  int threads_ = 0;
  bool closed_ = false;
};

// With overscan, the field of view is the plate's place in its larger layer: the rectangle the
// user gave (`fov_min`, `fov_max`, in plate pixels; unset, the plate's own) moved by the border of
// `border_x`, `border_y` pixels. An error when it does not fit 16.16.
status place_field_of_view(effect_session& session, const std::optional<brax::layer_point>& fov_min,
                           const std::optional<brax::layer_point>& fov_max, int border_x,
                           int border_y, int plate_width, int plate_height);

// Renders a shot frame by frame, sampling through `filter`. With `reuse_positions`, the first frame
// is rendered through the effect with the recording sampler, and every later frame of the same size
// and depth is warped with those positions and the same sampler and filter, which gives bit for bit
// what the effect would give; the caller calls forget() when the effect's settings change, so
// positions are reused only across frames of equal settings. A warped frame reads the layer's
// pixels where they are and is written into `spare` when it is given and of the output's size and
// depth (a world of an earlier frame the caller is done with; it is moved into the frame), so that
// a shot does not allocate and clear an output world per frame.
class shot_renderer {
 public:
  shot_renderer(effect_session& session, render_path path, bool reuse_positions,
                sample_filter filter = sample_filter::bilinear)
      : session_(session), path_(path), reuse_(reuse_positions), filter_(filter) {}
  // With `need_positions`, a frame rendered through the effect records its positions too, and
  // positions() gives the last frame's (to warp the layer's other channels the same way). With the
  // linear sampler (a layer of values stored premultiplied by alpha), the effect's render decides
  // only where each output pixel samples: the output is the layer warped with those positions
  // through pixels::ReplaySampler::kLinear.
  result<effect_session::frame> render(
      const pixels::Image& layer, pixels::Image* spare = nullptr, bool need_positions = false,
      pixels::ReplaySampler sampler = pixels::ReplaySampler::kSubpixel);
  const pixels::PackedPositions& positions() const { return positions_; }
  // The effect's settings changed: the next frame records its positions afresh.
  void forget() { recorded_ = false; }
  // Whether the last frame was warped with positions recorded on an earlier one.
  bool replayed() const { return replayed_; }

 private:
  effect_session& session_;
  render_path path_;
  bool reuse_;
  sample_filter filter_;
  bool recorded_ = false;
  bool replayed_ = false;
  pixels::PackedPositions positions_;  // of the recorded frame, with its crop and layer
  int crop_x_ = 0;
  int crop_y_ = 0;
  int width_ = 0;
  int height_ = 0;
  pixels::Depth depth_ = pixels::Depth::k8;
};

// The STMap of the effect at `width` x `height`: three float channels per pixel, R = s =
// (x + 0.5) / width and G = t = 1 - (y + 0.5) / height for the sample position (x, y) of the
// output pixel in layer pixels, B = 0.
result<std::vector<float>> render_stmap(effect_session& session, int width, int height);

// A grid of one-pixel white lines every `spacing` pixels (and along the right and bottom edges) on
// opaque black, at 8 bits.
result<pixels::Image> make_grid(int width, int height, int spacing);

}  // namespace ldw

#endif  // LDWARP_EFFECT_RUNNER_H
