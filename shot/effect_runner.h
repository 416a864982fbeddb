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
#include "pixels/image.h"
#include "pixels/replay.h"
#include "shot/param_values.h"
#include "shot/render_path.h"
#include "shot/result.h"

namespace ldw {

// The module beside the running executable (the build puts both in <build>/bin).
std::string default_module_path();

// One loaded effect with its instance set up.
class effect_session {
 public:
  // Loads the module at `module_path` and runs global and parameter setup.
  static result<std::unique_ptr<effect_session>> open(const std::string& module_path, int threads);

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

    // The part of the output that covers the layer.
    pixels::ImageView view() const;
  };
  // Renders `layer` at its depth; with `record`, the sampler stores the positions it was asked for.
  // The layer's pixels are handed to the effect where they are.
  result<frame> render(const pixels::Image& layer, render_path path, bool record);

  int threads() const { return threads_; }

 private:
  std::unique_ptr<ldw_host::Module> module_;
  std::unique_ptr<ldw_host::EffectInstance> instance_;
  param_table table_;
  int threads_ = 0;
};

// Renders a shot frame by frame. With `reuse_positions`, the first frame is rendered through the
// effect with the recording sampler, and every later frame of the same size and depth is warped
// with those positions and the same sampler, which gives bit for bit what the effect would give;
// parameters do not change over a shot, so neither do the positions. A warped frame reads the
// layer's pixels where they are and is written into `spare` when it is given and of the output's
// size and depth (a world of an earlier frame the caller is done with; it is moved into the
// frame), so that a shot does not allocate and clear an output world per frame.
class shot_renderer {
 public:
  shot_renderer(effect_session& session, render_path path, bool reuse_positions)
      : session_(session), path_(path), reuse_(reuse_positions) {}
  result<effect_session::frame> render(const pixels::Image& layer, pixels::Image* spare = nullptr);
  // Whether render(layer) would warp with recorded positions rather than run the effect.
  bool replays(const pixels::Image& layer) const {
    return reuse_ && recorded_ && layer.width() == width_ && layer.height() == height_ &&
           layer.depth() == depth_;
  }

 private:
  effect_session& session_;
  render_path path_;
  bool reuse_;
  bool recorded_ = false;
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
