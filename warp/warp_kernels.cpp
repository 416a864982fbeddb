#include "warp/warp_kernels.h"

#include <new>

#include "host_api/suite_handler.h"
#include "lens_model/vorx_ld_plugin.h"
#include "warp/distortion_mode.h"
#include "warp/global_basic_suite.h"

namespace {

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
