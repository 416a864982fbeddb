// How much room a plate needs through a lens: where its frame lands in a Remove's output (the
// undistorted frame, which is also the frame CG is rendered in) and in an Apply's (the distorted
// frame), found from the model itself by following the frame's edge through the kernels' own
// sample-position arithmetic (warp/sample_position.h), with each extreme refined between samples.
// `ldwarp overscan` prints it; `--overscan auto` pads a render by it.
//
// What a frame's box holds, in whole pixels of the output (pixel centres at whole numbers, the
// plate's pixels at 0 .. W - 1):
//  - every output pixel whose sample position falls on the plate, within its pixels' area
//    [-0.5, W - 0.5] x [-0.5, H - 0.5]: every pixel that the same render without clipping fills
//    from the plate's pixels (a nearest sample's pixel in every case);
//  - both bilinear taps of the position where each of the plate's pixel centres lands: what a later
//    render in the other direction samples for the plate's pixels, so that it gives back the whole
//    plate.
// Left out: the fringe where a bilinear sample beside the plate's outermost pixels blends with
// the transparent outside, less than one pixel wide, at under half opacity.
#ifndef LDWARP_OVERSCAN_MEASURE_H
#define LDWARP_OVERSCAN_MEASURE_H

#include <string>
#include <vector>

#include "base/overscan.h"
#include "base/result.h"
#include "lens_files/settings.h"
#include "lens_model/lens_settings.h"

namespace ldw {

// One frame through a lens, in the plate's pixel coordinates.
struct frame_bounds {
  // False where the lens gives the frame no bounds (its inverse does not reach the frame's edge);
  // `problem` says why, and nothing else is set.
  bool bounded = true;
  std::string problem;
  // The extremes of the plate's area [-0.5, W - 0.5] x [-0.5, H - 0.5] through the lens.
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  // The output's first and last column and row, whole pixels (the plate's are 0 .. W - 1).
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// A plate of width x height through a lens (or through every frame's lens of a shot: the boxes
// hold each frame's).
struct overscan_measure {
  int width = 0;
  int height = 0;
  frame_bounds remove;  // the undistorted frame: the output of "Remove Distortion"
  frame_bounds apply;   // the distorted frame: the output of "Apply Distortion"
  // The filmback and the pixels of the layer it spans (the field of view), and the lens's pixel
  // aspect: the CG render of a larger frame keeps the plate's centimetres per pixel.
  double filmback_width_cm = 0, filmback_height_cm = 0;
  double fov_width = 0, fov_height = 0;
  double pixel_aspect = 1;
  brax::distortion_mode mode = brax::distortion_mode::remove;  // the first lens's
};

// Measures both frames of a width x height plate through each of `lenses` (at least one; a shot's
// frames, each with its settings worked out). An error for a size that is not an image's; a frame
// that a lens leaves without bounds is marked so (frame_bounds::bounded).
result<overscan_measure> measure_overscan(const std::vector<brax::lens_settings>& lenses, int width,
                                          int height);

// The frame of `m` that a render in `mode` fills.
const frame_bounds& frame_of(const overscan_measure& m, brax::distortion_mode mode);

// The padding of `--overscan auto` for a render in `mode`: on each axis the larger of the two
// sides, so that the plate stays in the middle of its layer (an OpenEXR data window symmetric
// about the display window, a CG camera without film offset); none where the frame lies inside
// the plate, or has no bounds.
padding auto_padding(const overscan_measure& m, brax::distortion_mode mode);

// The lenses of `frames` of `values`, each distinct setting once, in the order first met: what a
// shot's overscan must hold.
std::vector<brax::lens_settings> lenses_of(const settings& values, const std::vector<int>& frames);

// The padding of `--overscan auto` for a plate of width x height rendered with `lenses` (a shot's),
// each in its own "Distortion Mode": the largest. An error when a frame a lens renders has no
// bounds.
result<padding> auto_padding(const std::vector<brax::lens_settings>& lenses, int width, int height);

// The report of `ldwarp overscan`, as lines of text and as a JSON object (both frames, each with
// its overscan per side in pixels and percent, its size and OpenEXR data window, and the
// symmetric padding with the render size and filmback that cover it).
std::string overscan_text(const overscan_measure& m);
std::string overscan_json(const overscan_measure& m);

}  // namespace ldw

#endif  // LDWARP_OVERSCAN_MEASURE_H
