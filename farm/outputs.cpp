/*
 * Predicts the size and channel count a finished output must have and tests a file against them.
 * Both forms of expected_output meet in the one taking a border function, which reads the input's
 * windows and adds the border; its result is what output_complete expects as `shape`.
 */
#include "farm/outputs.h"

#include <cstdint>

#include "plates/file_header.h"

namespace ldw {

result<output_shape> expected_output(const std::string& input_path,
                                     const std::optional<overscan>& overscan,
                                     const output_reading& how) {
  return expected_output(
      input_path,
      [&](int width, int height) -> result<padding> {
        // No overscan means zero padding, so the layer's own size results.
        return overscan ? padding_for(*overscan, width, height) : padding{};
      },
      how);
}

result<output_shape> expected_output(const std::string& input_path, const padding_of_size& border,
                                     const output_reading& how) {
  // The windows as the render reads them, with its errors.
  result<plate_windows> windows = read_plate_windows(input_path, how.read);
  if (!windows) return windows.error();
  const pixel_window& frame = windows->frame;
  if (how.frame_alone) return output_shape{frame.width, frame.height, windows->channels};
  // The border is worked out from the frame but added to the layer, which may be larger.
  const result<padding> padded = border(frame.width, frame.height);
  if (!padded) return padded.error();
  // Padding counts on both sides: a layer 2000 wide with x = 50 gives 2100. The sum is made in 64
  // bits so that it can be compared with INT32_MAX before narrowing.
  const std::int64_t width = std::int64_t{windows->layer.width} + 2 * std::int64_t{padded->x};
  const std::int64_t height = std::int64_t{windows->layer.height} + 2 * std::int64_t{padded->y};
  if (width > INT32_MAX || height > INT32_MAX)
    return error{"cannot read \"" + input_path + "\": the image with its border is too large",
                 error_kind::invalid_argument, input_path};
  return output_shape{int(width), int(height), windows->channels};
}

bool output_complete(const std::string& path, const output_shape& shape) {
  return image_file_complete(path, shape.width, shape.height, shape.channels);
}

}  // namespace ldw
