// `--overscan N` (pixels on every side) or `--overscan P%` (of the plate's width on the left and
// right, of its height at the top and bottom): the plate is placed in a larger transparent layer so
// that removing barrel distortion keeps what would otherwise fall outside the frame. The plate is
// decoded straight into the middle of that layer (read_image with a border). `--overscan auto`
// measures the border from the lens (lens_files/overscan_measure.h).
#ifndef LDWARP_OVERSCAN_H
#define LDWARP_OVERSCAN_H

#include <string>

#include "base/result.h"

namespace ldw {

struct overscan {
  bool percent = false;
  double amount = 0.0;     // pixels (a whole number) or percent
  bool automatic = false;  // "auto": as much as the lens needs (auto_padding)
};

struct padding {
  int x = 0;  // columns added on the left and on the right
  int y = 0;  // rows added at the top and at the bottom
};

result<overscan> parse_overscan(const std::string& text);

// The padding for a plate of width x height: N pixels, or round(P / 100 x size), halves up. An
// automatic overscan has none of its own: its padding comes from the lens (auto_padding).
padding padding_for(const overscan& o, int width, int height);

}  // namespace ldw

#endif  // LDWARP_OVERSCAN_H
