#include "warp/sample_position.h"

#include <typeinfo>

#include "lens_model/brax_types.h"
#include "lens_model/vorx_ld_plugin.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"
#include "warp/distortion_mode.h"

namespace {

// The plug-in the effect renders with. When a frame's model is exactly this class, its mappings
// are called by name instead of through the interface: the same functions, so the same results,
// but inlined here, without the round trip of the unit point through memory.
typedef vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d> classic_plugin;

void map_unit_point(vorx_ld_plugin& model, bool remove, double& unit_x, double& unit_y) {
  if (typeid(model) == typeid(classic_plugin)) {
    classic_plugin& classic = static_cast<classic_plugin&>(model);
    if (remove)
      classic.classic_plugin::distort(unit_x, unit_y, unit_x, unit_y);
    else
      classic.classic_plugin::undistort(unit_x, unit_y, unit_x, unit_y);
  } else if (remove) {
    model.distort(unit_x, unit_y, unit_x, unit_y);
  } else {
    model.undistort(unit_x, unit_y, unit_x, unit_y);
  }
}

// trunc(s * 65536 + (s < 0 ? -0.5 : 0.5)) when that fits in a PF_Fixed. The bounds are exact
// doubles: every value strictly between them truncates into [INT32_MIN, INT32_MAX]. NaN fails both
// comparisons, infinities one of them.
bool round_to_fixed(double layer_s, PF_Fixed& fixed) {
  const double scaled = layer_s * 65536.0 + (layer_s < 0.0 ? -0.5 : 0.5);
  if (!(scaled > -2147483649.0 && scaled < 2147483648.0)) return false;
  fixed = static_cast<PF_Fixed>(scaled);
  return true;
}

// H - y as the 32-bit subtraction it is meant to be, wrapping instead of overflowing for rows far
// outside any layer (the iteration's origin may shift y anywhere).
A_long flip_row(A_long height, A_long y) {
  return static_cast<A_long>(static_cast<uint32_t>(height) - static_cast<uint32_t>(y));
}

}  // namespace

warp_fixed_point warp_to_fixed(double layer_x, double layer_y) {
  warp_fixed_point fixed{0, 0};
  if (!round_to_fixed(layer_x, fixed.x) || !round_to_fixed(layer_y, fixed.y))
    fixed = {warp_outside, warp_outside};
  return fixed;
}

warp_fixed_point warp_sample_position(const warp_context& frame, A_long x, A_long y) {
  // u = (x + 0.5 - min_x) / (max_x - min_x), in double.
  const double x_lo = static_cast<double>(frame.fov_min_x);
  const double w_x = static_cast<double>(frame.fov_max_x) - x_lo;
  double unit_x = (static_cast<double>(x) + 0.5 - x_lo) / w_x;

  // The same vertically, about an axis flipped at H. The two differences from H are single
  // precision on purpose: they decide the last bits of the result. The casts keep them single even
  // where a compiler would evaluate floats wider.
  const float h_f = static_cast<float>(frame.height);
  const double a_y = static_cast<double>(static_cast<float>(h_f - frame.fov_min_y));
  const double b_y = static_cast<double>(static_cast<float>(h_f - frame.fov_max_y));
  const double h_y = b_y - a_y;
  double unit_y = (static_cast<double>(flip_row(frame.height, y)) + 0.5 - a_y) / h_y;

  // Results go back into the same variables; a refused mapping leaves them as they were.
  if (frame.model != nullptr)
    map_unit_point(*frame.model, frame.distortion_mode == mode_remove_distortion, unit_x, unit_y);

  // The exact inverse of the normalisation above.
  const double layer_x = (w_x * unit_x - 0.5) + x_lo;
  const double layer_y = static_cast<double>(frame.height) - ((h_y * unit_y - 0.5) + a_y);
  return warp_to_fixed(layer_x, layer_y);
}
