// The float subpixel sampler with the channels two to a register, for the paths that sample
// millions of times a frame (the recorded warp, the host's float sampling suite). Bit-identical to
// subpixel_sample<PF_PixelFloat> (pixels/sampler.h): its common case computed lane by lane with
// the same products and sums in the same order, everything else handed to it.
#pragma once

#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host_api/ae_effect.h"
#include "pixels/sampler.h"

namespace ldw {
namespace pixels {

#if defined(__SSE2__)
// The float sampler's common case, four source pixels inside the source with one non-zero alpha
// (opaque footage), with the channels two to a register: the same products and sums as
// subpixel_sample<PF_PixelFloat>, in the same order, so the same bits. Each lane's sum starts
// from +0 as the sampler's does (0 + -0 is +0). Anything else goes to the sampler itself.
inline __m128 subpixel_sample_float_lanes(const PF_EffectWorld& s, PF_Fixed x, PF_Fixed y) {
  const std::int32_t i = detail::fixed_floor(x), j = detail::fixed_floor(y);
  const std::uint32_t fx = detail::fixed_fraction(x), fy = detail::fixed_fraction(y);
  if ((fx | fy) != 0 && i >= 0 && j >= 0 && i + 1 < s.width && j + 1 < s.height) {
    const float* r0 = reinterpret_cast<const float*>(detail::pixel_at<PF_PixelFloat>(s, i, j));
    const float* r1 = reinterpret_cast<const float*>(detail::pixel_at<PF_PixelFloat>(s, i, j + 1));
    const __m128 p0 = _mm_loadu_ps(r0), p1 = _mm_loadu_ps(r0 + 4);
    const __m128 p2 = _mm_loadu_ps(r1), p3 = _mm_loadu_ps(r1 + 4);
    // Alpha is the first channel: lane 0 of each pixel, broadcast and compared with the others.
    const __m128 a0 = _mm_shuffle_ps(p0, p0, 0);
    const __m128 alphas = _mm_unpacklo_ps(_mm_unpacklo_ps(p1, p2), _mm_unpacklo_ps(p3, p3));
    const float alpha = _mm_cvtss_f32(p0);
    if (_mm_movemask_ps(_mm_cmpeq_ps(alphas, a0)) == 0xF && alpha != 0.0f) {
      const double wx = fx * (1.0 / 65536.0), wy = fy * (1.0 / 65536.0);
      const __m128d w0 = _mm_set1_pd((1.0 - wx) * (1.0 - wy)), w1 = _mm_set1_pd(wx * (1.0 - wy));
      const __m128d w2 = _mm_set1_pd((1.0 - wx) * wy), w3 = _mm_set1_pd(wx * wy);
      __m128d lo = _mm_setzero_pd(), hi = _mm_setzero_pd();  // (alpha, red), (green, blue)
      lo = _mm_add_pd(lo, _mm_mul_pd(w0, _mm_cvtps_pd(p0)));
      hi = _mm_add_pd(hi, _mm_mul_pd(w0, _mm_cvtps_pd(_mm_movehl_ps(p0, p0))));
      lo = _mm_add_pd(lo, _mm_mul_pd(w1, _mm_cvtps_pd(p1)));
      hi = _mm_add_pd(hi, _mm_mul_pd(w1, _mm_cvtps_pd(_mm_movehl_ps(p1, p1))));
      lo = _mm_add_pd(lo, _mm_mul_pd(w2, _mm_cvtps_pd(p2)));
      hi = _mm_add_pd(hi, _mm_mul_pd(w2, _mm_cvtps_pd(_mm_movehl_ps(p2, p2))));
      lo = _mm_add_pd(lo, _mm_mul_pd(w3, _mm_cvtps_pd(p3)));
      hi = _mm_add_pd(hi, _mm_mul_pd(w3, _mm_cvtps_pd(_mm_movehl_ps(p3, p3))));
      const __m128 mixed = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
      // The alpha lane is the common alpha itself.
      return _mm_move_ss(mixed, p0);
    }
  }
  PF_PixelFloat p;
  subpixel_sample(s, x, y, &p);
  return _mm_loadu_ps(reinterpret_cast<const float*>(&p));
}
#endif

// subpixel_sample, through the lanes in float where SSE2 is there.
template <class P>
inline void subpixel_sample_lanes(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, P* dst) {
#if defined(__SSE2__)
  if constexpr (std::is_same_v<P, PF_PixelFloat>) {
    _mm_storeu_ps(reinterpret_cast<float*>(dst), subpixel_sample_float_lanes(src, x, y));
    return;
  }
#endif
  subpixel_sample(src, x, y, dst);
}

}  // namespace pixels
}  // namespace ldw
