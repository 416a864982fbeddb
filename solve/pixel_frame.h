// The effect's pixel convention: how a position in layer pixels (pixel centres at whole numbers, x
// to the right, y down from the top row) becomes a unit coordinate of the model and back.
//
// With the field of view at its default, the whole layer, the kernels compute
//   u = (x + 0.5) / W,   v = (y - 0.5) / H
// (the row axis is flipped and flipped back, which turns the half pixel round in y), so unit
// (0.5, 0.5) lies on the layer's middle in x, (W - 1) / 2, but one pixel below it in y, at
// (H - 1) / 2 + 1. A lens centre found from an image must be stated in this frame, or it is off by
// a pixel in y.
#ifndef LDWARP_SOLVE_PIXEL_FRAME_H
#define LDWARP_SOLVE_PIXEL_FRAME_H

#include "lens_model/lens_settings.h"

namespace ldw::solve {

// A position in layer pixels.
using layer_point = brax::layer_point;

struct pixel_frame {
  int width = 0;
  int height = 0;

  double unit_x(double layer_x) const { return (layer_x + 0.5) / width; }
  double unit_y(double layer_y) const { return (layer_y - 0.5) / height; }
  double layer_x(double unit_x) const { return unit_x * width - 0.5; }
  double layer_y(double unit_y) const { return unit_y * height + 0.5; }
};

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_PIXEL_FRAME_H
