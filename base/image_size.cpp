#include "base/image_size.h"

namespace ldw {

result<std::pair<int, int>> parse_image_size(const std::string& text, const std::string& option) {
  const std::size_t x = text.find_first_of("xX");
  auto bad = [&] {
    return error{option + " \"" + text + "\": expected WIDTHxHEIGHT in pixels, e.g. 1920x1080"};
  };
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return bad();
  const std::string w = text.substr(0, x), h = text.substr(x + 1);
  if (w.find_first_not_of("0123456789") != std::string::npos ||
      h.find_first_not_of("0123456789") != std::string::npos || w.size() > 6 || h.size() > 6)
    return bad();
  const int width = std::stoi(w), height = std::stoi(h);
  if (width < 1 || height < 1) return bad();
  return std::pair{width, height};
}

}  // namespace ldw
