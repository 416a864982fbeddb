#include "plates/image_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// A whole number of bytes as digits ("1073743888"), however large.
std::string number_text(double bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", bytes);
  return text;
}

// Samples a pixel of a DPX image element holds, by its descriptor; 1 for those not known here
// (a lower bound: every element holds at least one).
int dpx_samples(unsigned descriptor) {
  switch (descriptor) {
    case 50:   // RGB
    case 101:  // CbYACrYA
    case 102:  // CbYCr
      return 3;
    case 51:   // RGBA
    case 52:   // ABGR
    case 103:  // CbYCrA
      return 4;
    case 100:  // CbYCrY: two samples a pixel
      return 2;
    default:
      return descriptor >= 150 && descriptor <= 156 ? int(descriptor) - 148 : 1;
  }
}

// A DPX header starts with its magic number ("SDPX" big-endian, "XPDS" little-endian) and holds
// 32-bit numbers: the offset of the image data at byte 4, the total file size at byte 16 and the
// size of the user data at byte 32. The image information follows at byte 768: the number of
// image elements (16 bits), pixels a line and lines (32 bits each), then 8 elements of 72 bytes,
// each with its descriptor (byte 20 of the element), bits a sample (21), encoding (16 bits at 24),
// data offset (28), end-of-line and end-of-image padding (32, 36).
status check_dpx(const std::string& path, std::ifstream& file, std::uint64_t length) {
  unsigned char header[1408] = {};
  const std::size_t have = std::size_t(std::min<std::uint64_t>(length, sizeof header));
  if (length < 36 || !file.read(reinterpret_cast<char*>(header), std::streamsize(have)))
    return cannot_read(path, "the DPX header is cut short");
  const bool big_endian = header[0] == 'S';
  auto u32 = [&](int at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v = (v << 8) | header[big_endian ? at + i : at + 3 - i];
    return v;
  };
  auto u16 = [&](int at) {
    return std::uint32_t(big_endian ? header[at] << 8 | header[at + 1]
                                    : header[at + 1] << 8 | header[at]);
  };
  const std::uint32_t declared = u32(16);
  if (length < declared)
    return cannot_read(path, "the file is cut short (" + std::to_string(length) + " of the " +
                                 std::to_string(declared) + " bytes its header gives)");
  const std::uint32_t user_data = u32(32);
  if (user_data > length)
    return cannot_read(path, "its header announces " + std::to_string(user_data) +
                                 " bytes of user data in a file of " + std::to_string(length));
  if (have < sizeof header) return {};  // the reader finds the header cut short
  // Every element's samples are in the file, unless it is run-length encoded: the reader would
  // make up what is missing (and a sample of 0 bits makes up every one).
  const std::uint64_t width = u32(772), lines = u32(776);
  const std::uint32_t elements = std::min<std::uint32_t>(u16(770), 8);
  for (std::uint32_t k = 0; k < elements; ++k) {
    const int at = 780 + 72 * int(k);
    const unsigned bits = header[at + 23];
    const std::string element = elements > 1 ? " of image element " + std::to_string(k + 1) : "";
    if (bits != 1 && bits != 8 && bits != 10 && bits != 12 && bits != 16 && bits != 32 &&
        bits != 64)
      return cannot_read(path, "its header gives " + std::to_string(bits) + " bits a sample" +
                                   element + " (a DPX file has 1, 8, 10, 12, 16, 32 or 64)");
    if (u16(at + 24) != 0) continue;
    // All ones is a DPX header's "not given".
    auto given = [](std::uint32_t v) { return v == 0xffffffffu ? 0.0 : double(v); };
    const double eol = given(u32(at + 32)), eop = given(u32(at + 36));
    std::uint32_t offset = u32(at + 28);
    if (offset == 0 || offset == 0xffffffffu) offset = u32(4);
    // At least (packed rows; filled ones take more): the lines' samples, the padding between
    // them and after the last. In doubles: the header's numbers multiply past 64 bits.
    const double row_bytes = std::ceil(double(width) * dpx_samples(header[at + 20]) * bits / 8);
    const double needed =
        double(offset) + double(lines) * row_bytes + std::max(0.0, double(lines) - 1) * eol + eop;
    if (needed > double(length))
      return cannot_read(path, "its header gives " + std::to_string(width) + " x " +
                                   std::to_string(lines) + " pixels of " + std::to_string(bits) +
                                   "-bit samples" + element + " and their padding, at least " +
                                   number_text(needed) + " bytes, in a file of " +
                                   std::to_string(length));
  }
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
