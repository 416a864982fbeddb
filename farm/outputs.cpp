#include "farm/outputs.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "plates/file_rows.h"

namespace ldw {

namespace {

// The same words as read_image uses, so that a frame refused at submission reads as it would
// have at render time.
std::string cannot_read(const std::string& path, std::string why) {
  std::replace(why.begin(), why.end(), '\n', ' ');
  while (!why.empty() && why.back() == ' ')
    why.pop_back();
  return "cannot read \"" + path + "\": " + (why.empty() ? "unknown error" : why);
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
  if (!fs::exists(input_path, ec)) return error{cannot_read(input_path, "no such file")};
  if (fs::is_directory(input_path, ec)) return error{cannot_read(input_path, "it is a folder")};
  auto in = OIIO::ImageInput::open(input_path);
  if (!in) return error{cannot_read(input_path, OIIO::geterror())};
  const OIIO::ImageSpec& spec = in->spec();
  if (spec.deep) return error{cannot_read(input_path, "deep images are not supported")};
  if (spec.depth > 1) return error{cannot_read(input_path, "volume images are not supported")};
  if (spec.nchannels < 1) return error{cannot_read(input_path, "no channels")};
  const bool alpha = spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels;
  if (spec.nchannels - (alpha ? 1 : 0) < 1)
    return error{cannot_read(input_path, "it holds only an alpha channel")};

  // A render writes every channel, over the layer: the data and display windows together, with the
  // overscan border (a percentage of the display window) round them.
  const bool has_display = spec.full_width > 0 && spec.full_height > 0;
  const std::int64_t fx = has_display ? spec.full_x : spec.x;
  const std::int64_t fy = has_display ? spec.full_y : spec.y;
  const std::int64_t fw = has_display ? spec.full_width : spec.width;
  const std::int64_t fh = has_display ? spec.full_height : spec.height;
  const result<padding> padded = border(int(fw), int(fh));
  if (!padded) return error{padded.message()};
  const padding pad = *padded;
  const std::int64_t width = std::max<std::int64_t>(std::int64_t{spec.x} + spec.width, fx + fw) -
                             std::min<std::int64_t>(spec.x, fx) + 2 * std::int64_t{pad.x};
  const std::int64_t height = std::max<std::int64_t>(std::int64_t{spec.y} + spec.height, fy + fh) -
                              std::min<std::int64_t>(spec.y, fy) + 2 * std::int64_t{pad.y};
  if (width > INT32_MAX || height > INT32_MAX)
    return error{cannot_read(input_path, "the image with its border is too large")};
  output_shape shape{int(width), int(height), spec.nchannels};
  return shape;
}

bool output_complete(const std::string& path, const output_shape& shape) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  auto in = OIIO::ImageInput::open(path);
  if (!in) {
    OIIO::geterror();  // clears the message a failed open leaves for this thread
    return false;
  }
  const OIIO::ImageSpec& spec = in->spec();
  if (spec.width != shape.width || spec.height != shape.height ||
      spec.nchannels != shape.channels || spec.depth != 1 || spec.deep)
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
