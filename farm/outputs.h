// Which frames of a render are done: an output is complete when it reads back whole with the size
// and channels that rendering its input writes. Outputs are written to a temporary name and renamed
// when complete, so a missing or incomplete output is one whose render failed, was stopped, or
// never ran; a farm render goes on from there.
#ifndef LDWARP_FARM_OUTPUTS_H
#define LDWARP_FARM_OUTPUTS_H

#include <functional>
#include <optional>
#include <string>

#include "base/overscan.h"
#include "base/result.h"
#include "plates/image_io.h"

namespace ldw {

struct output_shape {
  int width = 0;
  int height = 0;
  int channels = 0;
};

// What the shape depends on besides the input and the border: how the input is read (its deep
// parts, the frame of a file without windows), and whether the frame alone is written (an output
// of a format without windows, rendered without --overscan).
struct output_reading {
  read_options read;
  bool frame_alone = false;
};

// The shape `ldwarp render` writes for the input file `input_path` (read from its headers): the
// layer it reads the input into (every part's data window and the frame together), larger by the
// padding of `overscan` on every side, or the frame alone; and the first part's channels. The
// errors are those of reading the input for rendering.
result<output_shape> expected_output(const std::string& input_path,
                                     const std::optional<overscan>& overscan,
                                     const output_reading& how = {});
// The same with the padding of a frame of width x height given by `border` (that of --overscan
// auto, which comes from the lens).
using padding_of_size = std::function<result<padding>(int width, int height)>;
result<output_shape> expected_output(const std::string& input_path, const padding_of_size& border,
                                     const output_reading& how = {});

// Whether `path` opens as an image of `shape` whose pixels all read back.
bool output_complete(const std::string& path, const output_shape& shape);

}  // namespace ldw

#endif  // LDWARP_FARM_OUTPUTS_H
