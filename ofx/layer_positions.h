// The effect's sample position of every pixel of a layer, from the effect's values, without a
// render of the effect: the kernels' own position arithmetic (warp_sample_position) for each pixel,
// with the model fed as the effect's render feeds it from its parameters. A new lens then costs the
// model's arithmetic alone, not a render through the host with its suites and iteration around
// every pixel; the positions are the same bits (the effect's kernel samples every pixel of its
// output once, at warp_sample_position of that pixel).
#ifndef LDW_OFX_LAYER_POSITIONS_H
#define LDW_OFX_LAYER_POSITIONS_H

#include <memory>

#include "lens_model/lens_settings.h"
#include "lens_model/vorx_ld_plugin.h"
#include "pixels/replay.h"
#include "warp/warp_context.h"

namespace ldw_ofx {

class layer_positions {
 public:
  // For a width x height layer with `lens` as the effect reads it from its parameters: every
  // one-number field the 16.16 value of its slider as a double, the FOV points in layer pixels
  // (unset: the layer's corners, the effect's defaults), the mode its popup's.
  layer_positions(const brax::lens_settings& lens, int width, int height);
  layer_positions(const layer_positions&) = delete;
  layer_positions& operator=(const layer_positions&) = delete;

  int width() const { return int(frame_.width); }
  int height() const { return int(frame_.height); }

  // Rows [y_begin, y_end) of the positions into `into`, which has the layer's size
  // (RecordedPositions::resize); every pixel of those rows is written, and sampled. Safe on many threads at
  // once, each on rows of its own.
  void rows(int y_begin, int y_end, ldw::pixels::RecordedPositions* into) const;

 private:
  std::unique_ptr<vorx_ld_plugin> model_;
  warp_context frame_{};
};

}  // namespace ldw_ofx

#endif  // LDW_OFX_LAYER_POSITIONS_H
