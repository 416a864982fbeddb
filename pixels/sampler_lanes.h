// The subpixel sampler with a pixel's channels side by side in SSE registers, for the paths that
// sample millions of times a frame (the recorded warp, the host's sampling suites). Bit-identical
// to subpixel_sample (pixels/sampler.h): its common case (four pixels inside the source with one
// non-zero alpha) computed lane by lane, in float with the same products and sums in the same
// order, at 8 and 16 bits with the same exact integer sums; everything else handed to it. The
// bilinear linear sampler (linear_sample_with) likewise, for its four pixels inside the source.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "host_api/ae_effect.h"
#include "pixels/sampler.h"

namespace ldw {
namespace pixels {

#if defined(__SSE2__)
namespace detail {
// subpixel_sample<PF_PixelFloat> in a register, out of line: the lanes' rare cases, kept out of
// the loops that inline the common one.
[[gnu::noinline]] inline __m128 subpixel_sample_float_apart(const PF_EffectWorld& s, PF_Fixed x,
                                                            PF_Fixed y) {
  PF_PixelFloat p;
  subpixel_sample(s, x, y, &p);
  return _mm_loadu_ps(reinterpret_cast<const float*>(&p));
}

// The float lanes' four source pixels when they are inside the source (a fraction not zero). True
// with the pixels and the weights' fractions in `q`; false leaves the sample to the sampler itself.
struct float_quad {
  __m128 p0, p1, p2, p3;  // (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1), alpha first
  double wx, wy;
};
inline bool float_quad_inside(const PF_EffectWorld& s, PF_Fixed x, PF_Fixed y, float_quad& q) {
  const std::int32_t i = fixed_floor(x), j = fixed_floor(y);
  const std::uint32_t fx = fixed_fraction(x), fy = fixed_fraction(y);
  if ((fx | fy) == 0 || i < 0 || j < 0 || i + 1 >= s.width || j + 1 >= s.height) return false;
  const float* r0 = reinterpret_cast<const float*>(pixel_at<PF_PixelFloat>(s, i, j));
  const float* r1 = reinterpret_cast<const float*>(pixel_at<PF_PixelFloat>(s, i, j + 1));
  q.p0 = _mm_loadu_ps(r0);
  q.p1 = _mm_loadu_ps(r0 + 4);
  q.p2 = _mm_loadu_ps(r1);
  q.p3 = _mm_loadu_ps(r1 + 4);
  q.wx = fx * (1.0 / 65536.0);
  q.wy = fy * (1.0 / 65536.0);
  return true;
}

// The subpixel float lanes' common case: the four pixels inside the source with one non-zero alpha
// (opaque footage).
inline bool float_common_case(const PF_EffectWorld& s, PF_Fixed x, PF_Fixed y, float_quad& q) {
  if (!float_quad_inside(s, x, y, q)) return false;
  // Alpha is the first channel: lane 0 of each pixel, broadcast and compared with the others; the
  // four equal and not zero, in one mask.
  const __m128 a0 = _mm_shuffle_ps(q.p0, q.p0, 0);
  const __m128 alphas = _mm_unpacklo_ps(_mm_unpacklo_ps(q.p1, q.p2), _mm_unpacklo_ps(q.p3, q.p3));
  const __m128 equal_nonzero =
      _mm_and_ps(_mm_cmpeq_ps(alphas, a0), _mm_cmpneq_ps(a0, _mm_setzero_ps()));
  return _mm_movemask_ps(equal_nonzero) == 0xF;
}

// linear_sample_with<kBilinear, PF_PixelFloat> in a register, out of line, as above.
[[gnu::noinline]] inline __m128 linear_sample_float_apart(const PF_EffectWorld& s, PF_Fixed x,
                                                          PF_Fixed y) {
  PF_PixelFloat p;
  linear_sample_with<Filter::kBilinear>(s, x, y, &p);
  return _mm_loadu_ps(reinterpret_cast<const float*>(&p));
}

// The four pixels mixed with the bilinear weights, every channel (alpha first) in double, the
// sums from +0 in the pixels' order: the products and sums of both float samplers.
inline __m128 float_quad_mix(const float_quad& q) {
  const double wx = q.wx, wy = q.wy;
  const __m128d w0 = _mm_set1_pd((1.0 - wx) * (1.0 - wy)), w1 = _mm_set1_pd(wx * (1.0 - wy));
  const __m128d w2 = _mm_set1_pd((1.0 - wx) * wy), w3 = _mm_set1_pd(wx * wy);
  __m128d lo = _mm_setzero_pd(), hi = _mm_setzero_pd();  // (alpha, red), (green, blue)
  lo = _mm_add_pd(lo, _mm_mul_pd(w0, _mm_cvtps_pd(q.p0)));
  hi = _mm_add_pd(hi, _mm_mul_pd(w0, _mm_cvtps_pd(_mm_movehl_ps(q.p0, q.p0))));
  lo = _mm_add_pd(lo, _mm_mul_pd(w1, _mm_cvtps_pd(q.p1)));
  hi = _mm_add_pd(hi, _mm_mul_pd(w1, _mm_cvtps_pd(_mm_movehl_ps(q.p1, q.p1))));
  lo = _mm_add_pd(lo, _mm_mul_pd(w2, _mm_cvtps_pd(q.p2)));
  hi = _mm_add_pd(hi, _mm_mul_pd(w2, _mm_cvtps_pd(_mm_movehl_ps(q.p2, q.p2))));
  lo = _mm_add_pd(lo, _mm_mul_pd(w3, _mm_cvtps_pd(q.p3)));
  hi = _mm_add_pd(hi, _mm_mul_pd(w3, _mm_cvtps_pd(_mm_movehl_ps(q.p3, q.p3))));
  return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}
}  // namespace detail

// The float sampler's common case with the channels two to a register: the same products and
// sums as subpixel_sample<PF_PixelFloat>, in the same order, so the same bits. Each lane's sum
// starts from +0 as the sampler's does (0 + -0 is +0). Anything else goes to the sampler itself.
inline __m128 subpixel_sample_float_lanes(const PF_EffectWorld& s, PF_Fixed x, PF_Fixed y) {
  detail::float_quad q;
  if (!detail::float_common_case(s, x, y, q)) return detail::subpixel_sample_float_apart(s, x, y);
  // The alpha lane is the common alpha itself.
  return _mm_move_ss(detail::float_quad_mix(q), q.p0);
}

// linear_sample_with<kBilinear, PF_PixelFloat> the same way: alpha mixed like the colour.
inline __m128 linear_sample_float_lanes(const PF_EffectWorld& s, PF_Fixed x, PF_Fixed y) {
  detail::float_quad q;
  if (!detail::float_quad_inside(s, x, y, q)) return detail::linear_sample_float_apart(s, x, y);
  return detail::float_quad_mix(q);
}
#endif

#if defined(__SSE2__) && defined(__GNUC__)
#define LDW_AVX2_LANES 1
// The same as subpixel_sample_float_lanes with the four channels of a pixel in one AVX register of
// doubles: the same products and sums in the same order (no fused multiply-add: the code is
// compiled for AVX2 alone, which has none, and without contraction), so the same bits, in half the
// instructions. AVX2 for its one-instruction broadcast of each weight from a register (AVX takes
// two). Only where the processor has AVX2 (have_avx2_lanes); the code is compiled for it whatever
// the build's target.
namespace detail {
[[gnu::target("avx2")]] inline __m128 float_quad_mix_avx2(const float_quad& q) {
  const double wx = q.wx, wy = q.wy;
  const __m256d w0 = _mm256_set1_pd((1.0 - wx) * (1.0 - wy));
  const __m256d w1 = _mm256_set1_pd(wx * (1.0 - wy));
  const __m256d w2 = _mm256_set1_pd((1.0 - wx) * wy), w3 = _mm256_set1_pd(wx * wy);
  __m256d sum = _mm256_setzero_pd();  // alpha, red, green, blue
  sum = _mm256_add_pd(sum, _mm256_mul_pd(w0, _mm256_cvtps_pd(q.p0)));
  sum = _mm256_add_pd(sum, _mm256_mul_pd(w1, _mm256_cvtps_pd(q.p1)));
  sum = _mm256_add_pd(sum, _mm256_mul_pd(w2, _mm256_cvtps_pd(q.p2)));
  sum = _mm256_add_pd(sum, _mm256_mul_pd(w3, _mm256_cvtps_pd(q.p3)));
  return _mm256_cvtpd_ps(sum);
}
}  // namespace detail

[[gnu::target("avx2")]] inline __m128 subpixel_sample_float_avx2(const PF_EffectWorld& s,
                                                                 PF_Fixed x, PF_Fixed y) {
  detail::float_quad q;
  if (!detail::float_common_case(s, x, y, q)) return detail::subpixel_sample_float_apart(s, x, y);
  return _mm_move_ss(detail::float_quad_mix_avx2(q), q.p0);
}

// linear_sample_float_lanes in the same AVX register.
[[gnu::target("avx2")]] inline __m128 linear_sample_float_avx2(const PF_EffectWorld& s, PF_Fixed x,
                                                               PF_Fixed y) {
  detail::float_quad q;
  if (!detail::float_quad_inside(s, x, y, q)) return detail::linear_sample_float_apart(s, x, y);
  return detail::float_quad_mix_avx2(q);
}

// Whether this processor runs subpixel_sample_float_avx2.
inline bool have_avx2_lanes() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

#if defined(__SSE2__)
namespace detail {
// The four channels of an 8 or 16-bit pixel, one to a 32-bit lane: alpha, red, green, blue.
template <class P>
inline __m128i widen(const P* p) {
  if constexpr (std::is_same_v<P, PF_Pixel16>) {
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_setzero_si128());
  } else {
    std::int32_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
  }
}
}  // namespace detail

namespace detail {
// The integer lanes' sums of the four pixels at rows r0 and r1: alpha, red, green and blue, each
// the exact sum of its products with the weights plus one half, shifted down 32 bits.
template <class P>
inline void integer_quad_mix(const P* r0, const P* r1, std::uint32_t fx, std::uint32_t fy, P* dst) {
  using C = typename PixelTraits<P>::Channel;
  const std::uint32_t gx = 65536u - fx, gy = 65536u - fy;
  const __m128i w[4] = {
      _mm_set1_epi32(std::int32_t(gx * gy)), _mm_set1_epi32(std::int32_t(fx * gy)),
      _mm_set1_epi32(std::int32_t(gx * fy)), _mm_set1_epi32(std::int32_t(fx * fy))};
  const __m128i v[4] = {detail::widen(r0), detail::widen(r0 + 1), detail::widen(r1),
                        detail::widen(r1 + 1)};
  const __m128i half = _mm_set1_epi64x(std::int64_t(1) << 31);
  __m128i even = half, odd = half;
  for (int k = 0; k < 4; ++k) {
    even = _mm_add_epi64(even, _mm_mul_epu32(v[k], w[k]));
    odd = _mm_add_epi64(odd, _mm_mul_epu32(_mm_srli_epi64(v[k], 32), w[k]));
  }
  even = _mm_srli_epi64(even, 32);
  odd = _mm_srli_epi64(odd, 32);
  dst->alpha = C(_mm_cvtsi128_si32(even));
  dst->red = C(_mm_cvtsi128_si32(odd));
  dst->green = C(_mm_cvtsi128_si32(_mm_unpackhi_epi64(even, even)));
  dst->blue = C(_mm_cvtsi128_si32(_mm_unpackhi_epi64(odd, odd)));
}
}  // namespace detail

// The 8 and 16-bit sampler's common case, the same as the float one: exact integer sums, so any
// order gives the sampler's bits. The weights are below 2^32 whenever a fraction is not zero,
// each channel's products summed in a 64-bit lane (pmuludq: alpha and green in the even lanes,
// red and blue in the odd). True when it wrote *dst; false leaves the pixel to the sampler.
template <class P>
inline bool subpixel_sample_integer_lanes(const PF_EffectWorld& s, PF_Fixed x, PF_Fixed y, P* dst) {
  using C = typename PixelTraits<P>::Channel;
  const std::int32_t i = detail::fixed_floor(x), j = detail::fixed_floor(y);
  const std::uint32_t fx = detail::fixed_fraction(x), fy = detail::fixed_fraction(y);
  if ((fx | fy) == 0 || i < 0 || j < 0 || i + 1 >= s.width || j + 1 >= s.height) return false;
  const P* r0 = detail::pixel_at<P>(s, i, j);
  const P* r1 = detail::pixel_at<P>(s, i, j + 1);
  const C alpha = r0[0].alpha;
  if (alpha == 0 || r0[1].alpha != alpha || r1[0].alpha != alpha || r1[1].alpha != alpha)
    return false;
  // Equal alphas: the alpha lane's sum is the alpha itself.
  detail::integer_quad_mix(r0, r1, fx, fy, dst);
  return true;
}

// linear_sample_with<kBilinear> at 8 and 16 bits the same way, alpha mixed like the colour.
template <class P>
inline bool linear_sample_integer_lanes(const PF_EffectWorld& s, PF_Fixed x, PF_Fixed y, P* dst) {
  const std::int32_t i = detail::fixed_floor(x), j = detail::fixed_floor(y);
  const std::uint32_t fx = detail::fixed_fraction(x), fy = detail::fixed_fraction(y);
  if ((fx | fy) == 0 || i < 0 || j < 0 || i + 1 >= s.width || j + 1 >= s.height) return false;
  detail::integer_quad_mix(detail::pixel_at<P>(s, i, j), detail::pixel_at<P>(s, i, j + 1), fx, fy,
                           dst);
  return true;
}
#endif

// subpixel_sample, through the lanes where SSE2 is there.
template <class P>
inline void subpixel_sample_lanes(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, P* dst) {
#if defined(__SSE2__)
  if constexpr (std::is_same_v<P, PF_PixelFloat>) {
    _mm_storeu_ps(reinterpret_cast<float*>(dst), subpixel_sample_float_lanes(src, x, y));
    return;
  } else {
    if (subpixel_sample_integer_lanes(src, x, y, dst)) return;
  }
#endif
  subpixel_sample(src, x, y, dst);
}

// linear_sample_with<kBilinear>, through the lanes where SSE2 is there.
template <class P>
inline void linear_sample_lanes(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, P* dst) {
#if defined(__SSE2__)
  if constexpr (std::is_same_v<P, PF_PixelFloat>) {
    _mm_storeu_ps(reinterpret_cast<float*>(dst), linear_sample_float_lanes(src, x, y));
    return;
  } else {
    if (linear_sample_integer_lanes(src, x, y, dst)) return;
  }
#endif
  linear_sample_with<Filter::kBilinear>(src, x, y, dst);
}

}  // namespace pixels
}  // namespace ldw
