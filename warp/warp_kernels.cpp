#include "warp/warp_kernels.h"

#include <new>

#include "host_api/suite_handler.h"
#include "lens_model/vorx_ld_plugin.h"
#include "warp/distortion_mode.h"
#include "warp/global_basic_suite.h"

namespace {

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

// What differs between the three kernels. `basic_suite` must not touch the record before the 8-bit
// kernel has checked global_basic_suite.
struct pixel8_traits {
  typedef PF_Pixel8 pixel;
  typedef PF_Sampling8Suite1 suite;
  // Without a basic suite the 8-bit kernel reports a damaged state (512) instead of raising.
  static constexpr bool refuses_without_basic_suite = true;
  static const SPBasicSuite* basic_suite(const warp_context*) { return global_basic_suite; }
  static const suite* sampling_suite(const AEGP_SuiteHandler& suites) {
    return suites.Sampling8Suite1();
  }
  static constexpr auto sample = &suite::subpixel_sample;
};

// The 16-bit and float kernels take their basic suite from the record's copy of the input record;
// without one the suite cache raises 516.
struct basic_suite_of_record {
  static constexpr bool refuses_without_basic_suite = false;
  static const SPBasicSuite* basic_suite(const warp_context* frame) {
    return frame->in_data_copy.pica_basicP;
  }
};

struct pixel16_traits : basic_suite_of_record {
  typedef PF_Pixel16 pixel;
  typedef PF_Sampling16Suite1 suite;
  static const suite* sampling_suite(const AEGP_SuiteHandler& suites) {
    return suites.Sampling16Suite1();
  }
  static constexpr auto sample = &suite::subpixel_sample16;
};

struct pixel_float_traits : basic_suite_of_record {
  typedef PF_PixelFloat pixel;
  typedef PF_SamplingFloatSuite1 suite;
  static const suite* sampling_suite(const AEGP_SuiteHandler& suites) {
    return suites.SamplingFloatSuite1();
  }
  static constexpr auto sample = &suite::subpixel_sample_float;
};

// The kernel runs on the host's worker threads, where no handler of the entry point is on the
// stack: whatever is raised inside is caught here and returned, so that the host ends the
// iteration with it instead of the process ending.
template <class Traits>
PF_Err warp_pixel(void* refcon, A_long x, A_long y, typename Traits::pixel* out) {
  const warp_context* frame = static_cast<const warp_context*>(refcon);
  const SPBasicSuite* basic = Traits::basic_suite(frame);
  if (Traits::refuses_without_basic_suite && basic == nullptr)
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  try {
    // Raises 516 without a basic suite, before any arithmetic. The sampling suite is acquired
    // after the arithmetic and released when the cache ends, on every way out.
    AEGP_SuiteHandler suites(basic);
    const warp_fixed_point sample = warp_sample_position(*frame, x, y);
    return (Traits::sampling_suite(suites)->*Traits::sample)(
        frame->in_data_copy.effect_ref, sample.x, sample.y, &frame->samp_pb, out);
  } catch (const PF_Err& err) {
    return err;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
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
  if (frame.model != nullptr) {
    if (frame.distortion_mode == mode_remove_distortion)
      frame.model->distort(unit_x, unit_y, unit_x, unit_y);
    else
      frame.model->undistort(unit_x, unit_y, unit_x, unit_y);
  }

  // The exact inverse of the normalisation above.
  const double layer_x = (w_x * unit_x - 0.5) + x_lo;
  const double layer_y = static_cast<double>(frame.height) - ((h_y * unit_y - 0.5) + a_y);
  return warp_to_fixed(layer_x, layer_y);
}

PF_Err warp_pixel_8(void* refcon, A_long x, A_long y, PF_Pixel8* /*in*/, PF_Pixel8* out) {
  return warp_pixel<pixel8_traits>(refcon, x, y, out);
}

PF_Err warp_pixel_16(void* refcon, A_long x, A_long y, PF_Pixel16* /*in*/, PF_Pixel16* out) {
  return warp_pixel<pixel16_traits>(refcon, x, y, out);
}

PF_Err warp_pixel_float(void* refcon, A_long x, A_long y, PF_PixelFloat* /*in*/,
                        PF_PixelFloat* out) {
  return warp_pixel<pixel_float_traits>(refcon, x, y, out);
}
