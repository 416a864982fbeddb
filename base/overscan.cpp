/*
 * Parses the overscan option as pixels, a percentage or auto, and turns the result into padding
 * for a given image size.
 */
#include "base/overscan.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace ldw {

result<overscan> parse_overscan(const std::string& text) {
  auto bad = [&] {
    return error{"--overscan \"" + text +
                 "\": expected a number of pixels (e.g. 64), a percentage (e.g. 10%) or auto"};
  };
  overscan o;
  if (text == "auto") {
    o.automatic = true;
    return o;
  }
  std::string number = text;
  if (!number.empty() && number.back() == '%') {
    o.percent = true;
    number.pop_back();
  }
  // This refuses signs, exponents and "inf", which strtod would accept; "1.2.3" gets through and
  // is caught by the end check.
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) return bad();
  // strtod leaves errno alone on success, so an old ERANGE must be cleared first.
  errno = 0;
  char* end = nullptr;
  o.amount = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || errno == ERANGE) return bad();
  if (!o.percent && o.amount != std::floor(o.amount)) return bad();
  if (o.percent ? o.amount > 1000.0 : o.amount > 100000.0)
    return error{"--overscan \"" + text + "\": at most 100000 pixels or 1000%"};
  return o;
}

padding padding_for(const overscan& o, int width, int height) {
  if (o.automatic) return {};
  if (!o.percent) return {static_cast<int>(o.amount), static_cast<int>(o.amount)};
  // Rounds to the nearest pixel, halves upwards: 50% of 1081 is 540.5 and gives 541.
  return {static_cast<int>(std::floor(o.amount / 100.0 * width + 0.5)),
          static_cast<int>(std::floor(o.amount / 100.0 * height + 0.5))};
}

}  // namespace ldw
