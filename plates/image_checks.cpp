#include "plates/image_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "base/outside_text.h"

namespace ldw {
namespace {

// Each check finds a file damaged, or of a form no plate takes.
error cannot_read(const std::string& path, const std::string& why) {
  return error{"cannot read \"" + path + "\": " + why, error_kind::damaged, path};
}

// [origin, origin + size) within +-max_image_coordinate, with a size of at least 1.
bool window_fits(long long origin, long long size) {
  return size >= 1 && origin >= -max_image_coordinate && origin + size <= max_image_coordinate;
}

std::string window_text(int x, int y, int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height) + " at (" + std::to_string(x) +
         ", " + std::to_string(y) + ")";
}

// A DPX header starts with its magic number ("SDPX" big-endian, "XPDS" little-endian) and holds
// 32-bit numbers: the total file size at byte 16 and the size of the user data at byte 32.
status check_dpx(const std::string& path, std::ifstream& file, std::uint64_t length) {
  unsigned char header[36] = {};
  if (length < sizeof header || !file.read(reinterpret_cast<char*>(header), sizeof header))
    return cannot_read(path, "the DPX header is cut short");
  const bool big_endian = header[0] == 'S';
  auto u32 = [&](int at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v = (v << 8) | header[big_endian ? at + i : at + 3 - i];
    return v;
  };
  const std::uint32_t declared = u32(16);
  if (length < declared)
    return cannot_read(path, "the file is cut short (" + std::to_string(length) + " of the " +
                                 std::to_string(declared) + " bytes its header gives)");
  const std::uint32_t user_data = u32(32);
  if (user_data > length)
    return cannot_read(path, "its header announces " + std::to_string(user_data) +
                                 " bytes of user data in a file of " + std::to_string(length));
  return {};
}

}  // namespace

status check_before_opening(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return {};  // the image library says why it cannot open it
  const std::uint64_t length = static_cast<std::uint64_t>(file.tellg());
  char magic[4] = {};
  file.seekg(0);
  if (!file.read(magic, sizeof magic)) return {};
  file.seekg(0);
  if (std::memcmp(magic, "SDPX", 4) == 0 || std::memcmp(magic, "XPDS", 4) == 0)
    return check_dpx(path, file, length);
  return {};
}

status check_before_reading(const OIIO::ImageInput& in, const std::string& path) {
  const OIIO::ImageSpec& spec = in.spec();
  if (!window_fits(spec.x, spec.width) || !window_fits(spec.y, spec.height))
    return cannot_read(path, "its pixels lie outside any plate (data window " +
                                 window_text(spec.x, spec.y, spec.width, spec.height) + ")");
  if (!window_fits(spec.full_x, spec.full_width) || !window_fits(spec.full_y, spec.full_height))
    return cannot_read(
        path, "its display window lies outside any plate (" +
                  window_text(spec.full_x, spec.full_y, spec.full_width, spec.full_height) + ")");
  return {};
}

status check_after_reading(const OIIO::ImageInput& in, const std::string& path) {
  if (!in.has_error()) return {};
  const std::string message = in.geterror(/*clear=*/false);
  return cannot_read(path,
                     message.empty() ? "the reader reported an error" : library_message(message));
}

}  // namespace ldw
