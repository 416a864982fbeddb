// The sample position of an output pixel, worked out from the formulas on their own: the
// field-of-view normalisation, the classic model's undistort through the lens conversions, and the
// rounding to 16.16. Written apart from the kernels so that the tests compare two computations.
#pragma once

#include <cmath>
#include <cstdint>

#include "host_api/ae_effect.h"
#include "lens_model/lens_settings.h"

namespace warp_test {

// A lens by its named fields (lens data in cm, the five coefficients c0 "Distortion", c1
// "Anamorphic Squeeze", c2 "Curvature X", c3 "Curvature Y", c4 "Quartic Distortion"); the focal
// length, the pixel aspect, the field of view and the mode take no part here.
using lens = brax::lens_settings;

// Layer size (the flip axis) and the field of view in layer pixels, as the record holds them.
struct view {
  int height;
  float min_x, min_y, max_x, max_y;
};

// Unit point (x, y) through the classic model, distorted to undistorted:
//   lens = ((unit - 0.5) W - O) / R with R = sqrt(W^2 + H^2) / 2,
//   x' = x (1 + c0/c1 x2 + (c0+c2)/c1 y2 + c4/c1 x2^2 + 2c4/c1 x2 y2 + c4/c1 y2^2),
//   y' = y (1 + (c0+c3) x2 + c0 y2 + c4 x2^2 + 2c4 x2 y2 + c4 y2^2), summed left to right,
//   unit = (W/2 + O + lens' R) / W.
inline void undistort(const lens& l, double unit_x, double unit_y, double& out_x, double& out_y) {
  const double w = l.filmback_width_cm, h = l.filmback_height_cm;
  const double ox = l.lens_center_offset_x_cm, oy = l.lens_center_offset_y_cm;
  const double r = 0.5 * std::sqrt(w * w + h * h);
  const double lx = ((unit_x - 0.5) * w - ox) / r;
  const double ly = ((unit_y - 0.5) * h - oy) / r;
  const double c0 = l.distortion, c1 = l.anamorphic_squeeze, c2 = l.curvature_x, c3 = l.curvature_y,
               c4 = l.quartic_distortion;
  const double x2 = lx * lx, y2 = ly * ly;
  const double fx = 1.0 + (c0 / c1) * x2 + ((c0 + c2) / c1) * y2 + (c4 / c1) * (x2 * x2) +
                    ((2.0 * c4) / c1) * (x2 * y2) + (c4 / c1) * (y2 * y2);
  const double fy =
      1.0 + (c0 + c3) * x2 + c0 * y2 + c4 * (x2 * x2) + (2.0 * c4) * (x2 * y2) + c4 * (y2 * y2);
  out_x = (0.5 * w + ox + (lx * fx) * r) / w;
  out_y = (0.5 * h + oy + (ly * fy) * r) / h;
}

// float(H - m) computed as the exact double difference rounded once to float, which equals the
// single-precision subtraction for the moderate values the tests use.
inline double single_difference(int height, float m) {
  return static_cast<double>(static_cast<float>(static_cast<double>(height) - double(m)));
}

// Unit point of output pixel (x, y): u = (x + 0.5 - min_x) / (max_x - min_x) and, flipped about
// H with single-precision differences a = H - min_y, b = H - max_y, v = (H - y + 0.5 - a) / (b -
// a).
inline void unit_of_pixel(const view& v, int x, int y, double& u, double& w) {
  const double x_lo = v.min_x;
  u = (double(x) + 0.5 - x_lo) / (double(v.max_x) - x_lo);
  const double a = single_difference(v.height, v.min_y);
  const double b = single_difference(v.height, v.max_y);
  w = (double(v.height - y) + 0.5 - a) / (b - a);
}

// Unit point back to layer pixels: s_x = ((max_x - min_x) u - 0.5) + min_x and
// s_y = H - ((b - a) v - 0.5 + a).
inline void layer_of_unit(const view& v, double u, double w, double& sx, double& sy) {
  const double x_lo = v.min_x;
  sx = ((double(v.max_x) - x_lo) * u - 0.5) + x_lo;
  const double a = single_difference(v.height, v.min_y);
  const double b = single_difference(v.height, v.max_y);
  sy = double(v.height) - (((b - a) * w - 0.5) + a);
}

// Half away from zero: -2.5/65536 px is -3, +2.5/65536 px is +3.
inline PF_Fixed to_fixed(double s) {
  return static_cast<PF_Fixed>(std::trunc(s * 65536.0 + (s < 0.0 ? -0.5 : 0.5)));
}

// The whole chain for "Apply Distortion" (undistort); `model` false for a record without a model.
inline void apply_position(const view& v, const lens* l, int x, int y, PF_Fixed& fx, PF_Fixed& fy) {
  double u, w;
  unit_of_pixel(v, x, y, u, w);
  if (l != nullptr) undistort(*l, u, w, u, w);
  double sx, sy;
  layer_of_unit(v, u, w, sx, sy);
  fx = to_fixed(sx);
  fy = to_fixed(sy);
}

}  // namespace warp_test
