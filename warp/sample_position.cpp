#include "warp/sample_position.h"

#include <emmintrin.h>

#include <typeinfo>

#include "lens_model/brax_types.h"
#include "lens_model/vorx_ld_plugin.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"
#include "warp/distortion_mode.h"

namespace {

// The plug-in the effect renders with. When a frame's model is exactly this class, its mappings
// are called by name instead of through the interface: the same functions, so the same results,
// but inlined here, with the unit point in a register throughout.
typedef vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d> classic_plugin;

// The frame's model on the unit point (x in lane 0, y in lane 1) where it is not the classic
// plug-in's undistort: the classic distort, with its grid and Newton solve, and any other plug-in
// through the interface. Out of line, so that Apply's path keeps a small frame. A refused mapping
// leaves the point as it was.
[[gnu::noinline]] __m128d map_unit_point_apart(vorx_ld_plugin& model, bool remove, __m128d unit) {
  if (remove && typeid(model) == typeid(classic_plugin)) {
    static_cast<classic_plugin&>(model).distort_lanes(unit, unit);
    return unit;
  }
  double x = _mm_cvtsd_f64(unit);
  double y = _mm_cvtsd_f64(_mm_unpackhi_pd(unit, unit));
  if (remove)
    model.distort(x, y, x, y);
  else
    model.undistort(x, y, x, y);
  return _mm_set_pd(y, x);
}

// The frame's model on the unit point; a refused mapping leaves it as it was.
inline __m128d map_unit_point(vorx_ld_plugin& model, bool remove, __m128d unit) {
  if (!remove && typeid(model) == typeid(classic_plugin))
    return static_cast<classic_plugin&>(model).undistort_lanes(unit);
  return map_unit_point_apart(model, remove, unit);
}

// H - y as the 32-bit subtraction it is meant to be, wrapping instead of overflowing for rows far
// outside any layer (the iteration's origin may shift y anywhere).
A_long flip_row(A_long height, A_long y) {
  return static_cast<A_long>(static_cast<uint32_t>(height) - static_cast<uint32_t>(y));
}

// Both coordinates of a layer position (x in lane 0, y in lane 1) to 16.16:
// trunc(s * 65536 + (s < 0 ? -0.5 : 0.5)) when that fits in a PF_Fixed, lane by lane. The bounds
// are exact doubles: every value strictly between them truncates into [INT32_MIN, INT32_MAX]. NaN
// fails both comparisons, infinities one of them.
warp_fixed_point fixed_of(__m128d layer) {
  const __m128d negative = _mm_cmplt_pd(layer, _mm_setzero_pd());
  const __m128d half =
      _mm_or_pd(_mm_and_pd(negative, _mm_set1_pd(-0.5)), _mm_andnot_pd(negative, _mm_set1_pd(0.5)));
  const __m128d scaled = _mm_add_pd(_mm_mul_pd(layer, _mm_set1_pd(65536.0)), half);
  const __m128d inside = _mm_and_pd(_mm_cmpgt_pd(scaled, _mm_set1_pd(-2147483649.0)),
                                    _mm_cmplt_pd(scaled, _mm_set1_pd(2147483648.0)));
  if (_mm_movemask_pd(inside) != 3) return {warp_outside, warp_outside};
  const __m128i fixed = _mm_cvttpd_epi32(scaled);
  return {_mm_cvtsi128_si32(fixed), _mm_cvtsi128_si32(_mm_shuffle_epi32(fixed, 1))};
}

}  // namespace

warp_fixed_point warp_to_fixed(double layer_x, double layer_y) {
  return fixed_of(_mm_set_pd(layer_y, layer_x));
}

namespace {

// The layer position of the output point whose x and flipped row (H - y) are in `pixel` (x in lane
// 0, H - y in lane 1): through the field-of-view rectangle to unit coordinates, through the model
// in the frame's direction, and back. One copy for the whole pixels of a render and the points
// between them that warp_layer_position takes.
inline void layer_position_of(const warp_context& frame, __m128d pixel, double& layer_x,
                              double& layer_y) {
  // u = (x + 0.5 - min_x) / (max_x - min_x), in double.
  const double x_lo = static_cast<double>(frame.fov_min_x);
  const double w_x = static_cast<double>(frame.fov_max_x) - x_lo;

  // The same vertically, about an axis flipped at H. The two differences from H are single
  // precision on purpose: they decide the last bits of the result. The casts keep them single even
  // where a compiler would evaluate floats wider.
  const float h_f = static_cast<float>(frame.height);
  const double a_y = static_cast<double>(static_cast<float>(h_f - frame.fov_min_y));
  const double b_y = static_cast<double>(static_cast<float>(h_f - frame.fov_max_y));
  const double h_y = b_y - a_y;

  // Both axes side by side, x in lane 0 and y in lane 1.
  const __m128d lo = _mm_set_pd(a_y, x_lo);
  const __m128d size = _mm_set_pd(h_y, w_x);
  __m128d unit = _mm_div_pd(_mm_sub_pd(_mm_add_pd(pixel, _mm_set1_pd(0.5)), lo), size);

  if (frame.model != nullptr)
    unit = map_unit_point(*frame.model, frame.distortion_mode == mode_remove_distortion, unit);

  // The exact inverse of the normalisation above: (size u - 0.5) + lo, and y back about H.
  const __m128d back = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(size, unit), _mm_set1_pd(0.5)), lo);
  layer_x = _mm_cvtsd_f64(back);
  layer_y = static_cast<double>(frame.height) - _mm_cvtsd_f64(_mm_unpackhi_pd(back, back));
}

}  // namespace

warp_fixed_point warp_sample_position(const warp_context& frame, A_long x, A_long y) {
  // The pixel (x, H - y), exact in double.
  const __m128d pixel = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, flip_row(frame.height, y), x));
  double layer_x = 0.0, layer_y = 0.0;
  layer_position_of(frame, pixel, layer_x, layer_y);
  return fixed_of(_mm_set_pd(layer_y, layer_x));
}

void warp_layer_position(const warp_context& frame, double x, double y, double& layer_x,
                         double& layer_y) {
  layer_position_of(frame, _mm_set_pd(static_cast<double>(frame.height) - y, x), layer_x, layer_y);
}
