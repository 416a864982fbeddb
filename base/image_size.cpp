/*
 * Turns a WIDTHxHEIGHT text into two checked integers, or into an error that quotes at most the
 * first 40 bytes of the text.
 */
#include "base/image_size.h"

#include "base/outside_text.h"

namespace ldw {

namespace {

// The largest width or height.
constexpr int max_side = 999999;

}  // namespace

result<std::pair<int, int>> parse_image_size(const std::string& text, const std::string& option) {
  const std::size_t x = text.find_first_of("xX");
  auto bad = [&] {
    return error{option + " \"" + printable(text.substr(0, 40)) +
                 "\": expected WIDTHxHEIGHT, whole numbers from 1 to " +
                 std::to_string(max_side) + ", e.g. 1920x1080"};
  };
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return bad();
  const std::string w = text.substr(0, x), h = text.substr(x + 1);
  // Allowing digits alone rules out signs, blanks and a second x ("10x20x3"). Nine digits are at
  // most 999999999, which fits an int, so std::stoi below cannot throw; leading zeros pass.
  if (w.find_first_not_of("0123456789") != std::string::npos ||
      h.find_first_not_of("0123456789") != std::string::npos || w.size() > 9 || h.size() > 9)
    return bad();
  const int width = std::stoi(w), height = std::stoi(h);
  if (width < 1 || height < 1 || width > max_side || height > max_side) return bad();
  return std::pair{width, height};
}

}  // namespace ldw
