// Image files' headers and their pixels' completeness, through OpenImageIO.
#include "plates/file_header.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "base/outside_text.h"
#include "plates/file_rows.h"

namespace ldw {

namespace {

// The same words as read_image uses, so that a file refused here reads as it would there.
std::string cannot_read(const std::string& path, const std::string& why) {
  return "cannot read \"" + path + "\": " + library_message(why);
}

}  // namespace

result<file_header> read_file_header(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) return read_error(cannot_read(path, OIIO::geterror()), path);
  const OIIO::ImageSpec& spec = in->spec();
  file_header h;
  h.data = {spec.x, spec.y, spec.width, spec.height};
  h.display = {spec.full_x, spec.full_y, spec.full_width, spec.full_height};
  h.channels = spec.nchannels;
  h.alpha = spec.alpha_channel;
  h.deep = spec.deep;
  h.volume = spec.depth > 1;
  return h;
}

bool image_file_complete(const std::string& path, int width, int height, int channels) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  auto in = OIIO::ImageInput::open(path);
  if (!in) {
    OIIO::geterror();  // clears the message a failed open leaves for this thread
    return false;
  }
  const OIIO::ImageSpec& spec = in->spec();
  if (spec.width != width || spec.height != height || spec.nchannels != channels ||
      spec.depth != 1 || spec.deep)
    return false;
  // A file can have a whole header and lose its pixels; read them all, a band of rows at a time.
  const int rows = rows_per_band(spec, std::size_t{1} << 20);
  std::vector<float> band(std::size_t(rows) * std::size_t(spec.width) *
                          std::size_t(spec.nchannels));
  for (int y = 0; y < spec.height; y += rows) {
    int y_end = std::min(spec.height, y + rows);
    if (!read_band(*in, 0, spec, y, y_end, OIIO::TypeDesc::FLOAT, band.data())) {
      in->geterror();
      return false;
    }
  }
  return true;
}

}  // namespace ldw
