// Recorded sample positions and the warp that replays them: the positions a render asked the
// subpixel sampler for, one per output pixel, put through the same sampler again for another
// frame. Bit-identical to the render that recorded them, given the same source pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_api/ae_effect.h"
#include "pixels/depth.h"
#include "pixels/filter.h"
#include "pixels/image.h"

namespace ldw {
namespace pixels {

// The 16.16 positions the sampler was asked for, one per output pixel, row-major. A pixel never
// sampled has `sampled` 0. When a kernel samples one pixel more than once, the last position wins.
struct RecordedPositions {
  int width = 0;
  int height = 0;
  std::vector<PF_Fixed> x;
  std::vector<PF_Fixed> y;
  std::vector<std::uint8_t> sampled;
  std::size_t index(int px, int py) const { return std::size_t(py) * std::size_t(width) + px; }
  // Sized for `w` x `h` in the storage it has when that is large enough, so that a caller making
  // positions frame after frame allocates (and faults in) nothing. The values are what they were:
  // for a caller that writes every pixel's.
  void resize(int w, int h);
};

// Recorded positions packed for replaying them frame after frame: one (x, y) pair per output
// pixel, row-major, 8 bytes a pixel in a single stream. A pixel never sampled holds
// (INT32_MIN, INT32_MIN): far outside any source, where the subpixel sampler returns the
// transparent pixel such a pixel has in the render.
class PackedPositions {
 public:
  struct Position {
    PF_Fixed x;
    PF_Fixed y;
  };
  static constexpr PF_Fixed kNowhere = PF_Fixed(-2147483647 - 1);

  PackedPositions() = default;
  // std::invalid_argument when the recorded vectors are shorter than width x height.
  explicit PackedPositions(const RecordedPositions& recorded);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return positions_.empty(); }
  const Position* row(int y) const {
    return positions_.data() + std::size_t(y) * std::size_t(width_);
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Position> positions_;
};

// Warps `src` through recorded positions with the subpixel sampler through `filter`: output pixel i
// (of the positions' size, at src's depth) is the sample at position i, or transparent when never
// sampled; bit-identical to a render whose sampling suites served the same filter. `threads` 0 =
// all cores, of the process pool. std::invalid_argument when the vectors are shorter than the
// positions' size.
Image warp_with_positions(const Image& src, const RecordedPositions& positions, int threads = 0,
                          Filter filter = Filter::kBilinear);

// The sampler a replay puts the positions through: the subpixel sampler the render used, the
// nearest pixel, for values that must not be blended (depth, object IDs), or the linear mix of
// every channel by the filter's weights alone (linear_sample_with in pixels/sampler.h), for values
// stored premultiplied by alpha.
enum class ReplaySampler { kSubpixel, kNearest, kLinear };

// The same into an image the caller keeps from frame to frame, so that a shot allocates nothing per
// frame. `src` is any world of `depth` (its data, width, height and rowbytes are read). Every
// pixel of `into` is written. `into` must have the positions' size and depth `depth`;
// std::invalid_argument otherwise.
void warp_with_positions(const PF_EffectWorld& src, Depth depth, const PackedPositions& positions,
                         Image* into, int threads = 0, Filter filter = Filter::kBilinear,
                         ReplaySampler sampler = ReplaySampler::kSubpixel);

// One output row of the warp above into memory the caller holds: `width` pixels of `depth` from
// the positions `pos` (a row of PackedPositions) through `sampler`, the same bits as that row of
// the whole warp.
// For callers that take each row on at once (converting it out of the world's layout), so that no
// output world of the whole size is needed. Runs on the calling thread.
void warp_row_with_positions(const PF_EffectWorld& src, Depth depth,
                             const PackedPositions::Position* pos, void* out, int width,
                             Filter filter = Filter::kBilinear,
                             ReplaySampler sampler = ReplaySampler::kSubpixel);

}  // namespace pixels
}  // namespace ldw
