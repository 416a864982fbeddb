#include "farm/outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "base/outside_text.h"
#include "plates/file_header.h"

namespace ldw {

namespace {

// The same words as read_image uses, so that a frame refused at submission reads as it would
// have at render time.
std::string cannot_read(const std::string& path, const std::string& why) {
  return "cannot read \"" + path + "\": " + library_message(why);
}

}  // namespace

result<output_shape> expected_output(const std::string& input_path,
                                     const std::optional<overscan>& overscan) {
  return expected_output(input_path, [&](int width, int height) -> result<padding> {
    return overscan ? padding_for(*overscan, width, height) : padding{};
  });
}

result<output_shape> expected_output(const std::string& input_path, const padding_of_size& border) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(input_path, ec)) {
    const int why = stat_errno(input_path);
    return file_error(cannot_read(input_path, "no such file"), input_path, why != 0 ? why : ENOENT);
  }
  if (fs::is_directory(input_path, ec))
    return file_error(cannot_read(input_path, "it is a folder"), input_path, EISDIR);
  result<file_header> header = read_file_header(input_path);
  if (!header) return header.error();
  const file_header& h = *header;
  auto damaged = [&](const std::string& why) {
    return error{cannot_read(input_path, why), error_kind::damaged, input_path};
  };
  if (h.deep) return damaged("deep images are not supported");
  if (h.volume) return damaged("volume images are not supported");
  if (h.channels < 1) return damaged("no channels");
  const bool alpha = h.alpha >= 0 && h.alpha < h.channels;
  if (h.channels - (alpha ? 1 : 0) < 1) return damaged("it holds only an alpha channel");

  // A render writes every channel, over the layer: the data and display windows together, with the
  // overscan border (a percentage of the display window) round them.
  const pixel_window& data = h.data;
  const bool has_display = h.display.width > 0 && h.display.height > 0;
  const std::int64_t fx = has_display ? h.display.x : data.x;
  const std::int64_t fy = has_display ? h.display.y : data.y;
  const std::int64_t fw = has_display ? h.display.width : data.width;
  const std::int64_t fh = has_display ? h.display.height : data.height;
  const result<padding> padded = border(int(fw), int(fh));
  if (!padded) return padded.error();
  const padding pad = *padded;
  const std::int64_t width = std::max<std::int64_t>(std::int64_t{data.x} + data.width, fx + fw) -
                             std::min<std::int64_t>(data.x, fx) + 2 * std::int64_t{pad.x};
  const std::int64_t height = std::max<std::int64_t>(std::int64_t{data.y} + data.height, fy + fh) -
                              std::min<std::int64_t>(data.y, fy) + 2 * std::int64_t{pad.y};
  if (width > INT32_MAX || height > INT32_MAX)
    return error{cannot_read(input_path, "the image with its border is too large"),
                 error_kind::invalid_argument, input_path};
  output_shape shape{int(width), int(height), h.channels};
  return shape;
}

bool output_complete(const std::string& path, const output_shape& shape) {
  return image_file_complete(path, shape.width, shape.height, shape.channels);
}

}  // namespace ldw
