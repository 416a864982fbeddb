/*
 * Turns an overscan text into an amount, that amount into whole pixels once the plate's size is
 * known, and those into a larger image with the plate centred in it.
 */
#include "shot/overscan.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ldw {

result<overscan> parse_overscan(const std::string& text) {
  auto bad = [&] {
    return error{"--overscan \"" + text +
                 "\": expected a number of pixels (e.g. 64) or a percentage (e.g. 10%)"};
  };
  overscan o;
  std::string number = text;
  if (!number.empty() && number.back() == '%') {
    o.percent = true;
    number.pop_back();
  }
  // Checked before strtod, which alone would also take signs, exponents, "inf" and leading spaces.
  // A lone "%" leaves nothing and fails here too.
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) return bad();
  errno = 0;
  char* end = nullptr;
  o.amount = std::strtod(number.c_str(), &end);
  // "1.2.3" passes the character check, but strtod stops at the second point, short of the end.
  if (end != number.c_str() + number.size() || errno == ERANGE) return bad();
  if (!o.percent && o.amount != std::floor(o.amount)) return bad();
  if (o.percent ? o.amount > 1000.0 : o.amount > 100000.0)
    return error{"--overscan \"" + text + "\": at most 100000 pixels or 1000%"};
  return o;
}

padding padding_for(const overscan& o, int width, int height) {
  if (!o.percent) return {static_cast<int>(o.amount), static_cast<int>(o.amount)};
  // Halves round up, each axis by itself: 25% of 1922 x 1080 is 480.5 and 270, giving 481 and 270.
  return {static_cast<int>(std::floor(o.amount / 100.0 * width + 0.5)),
          static_cast<int>(std::floor(o.amount / 100.0 * height + 0.5))};
}

result<world_image> pad_world(const world_image& plate, padding pad, std::size_t memory_limit) {
  result<world_image> w =
      make_world(plate.width + 2 * pad.x, plate.height + 2 * pad.y, plate.depth, memory_limit);
  if (!w) return w;
  for (int y = 0; y < plate.height; ++y)
    std::memcpy(
        w->row<unsigned char>(y + pad.y) + static_cast<std::size_t>(pad.x) * w->pixel_bytes(),
        plate.row<unsigned char>(y), plate.row_bytes());
  return w;
}

}  // namespace ldw
