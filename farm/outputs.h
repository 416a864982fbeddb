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

namespace ldw {

struct output_shape {
  int width = 0;
  int height = 0;
  int channels = 0;
};

// The shape `ldwarp render` writes for the input file `input_path` (read from its header): the
// input's size, larger by the padding of `overscan` on every side, and its colour channels (three,
// or one grey channel) with its alpha channel if it has one. The errors are those of reading the
// input for rendering.
result<output_shape> expected_output(const std::string& input_path,
                                     const std::optional<overscan>& overscan);
// The same with the padding of a display window of width x height given by `border` (that of
// --overscan auto, which comes from the lens).
using padding_of_size = std::function<result<padding>(int width, int height)>;
result<output_shape> expected_output(const std::string& input_path, const padding_of_size& border);

// Whether `path` opens as an image of `shape` whose pixels all read back.
bool output_complete(const std::string& path, const output_shape& shape);

}  // namespace ldw

#endif  // LDWARP_FARM_OUTPUTS_H
