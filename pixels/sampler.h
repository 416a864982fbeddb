// The samplers of the host's sampling suites and of the recorded warp, written once over the pixel
// type.
//
// Positions are 16.16 source pixels; integer (i, j) is the centre of pixel (i, j). Outside the
// source every pixel is transparent (all channels zero).
//
// subpixel: with fx, fy the fractions of x, y (0 <= fx, fy < 1) and p00, p10, p01, p11 the pixels
// at (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1):
//   w00 = (1 - fx)(1 - fy), w10 = fx (1 - fy), w01 = (1 - fx) fy, w11 = fx fy
//   alpha = sum w a;  colour = sum w a c / alpha  (0 where alpha is 0)
// At an integer position the pixel itself is returned, whatever its alpha. At 8 and 16 bits the
// weights are integers in units of 2^-32 and the sums are exact in 64 bits, so alpha and colour
// round to the nearest value (halves up); in float the sums are taken in double.
//
// When the four alphas are equal (opaque footage, mostly) the weighted colour reduces to the plain
// mix sum w c, since the common alpha cancels. At 8 and 16 bits this is bit-identical to the
// division (floor(a X / a Y) = floor(X / Y)) and saves three 64-bit divisions; in float it is the
// same value up to the last bit, and it is what the host computes for such pixels.
//
// filtered: the same alpha weighting over the 4 x 4 (bicubic) or 6 x 6 (Lanczos-3) neighbours
// with the separable weights of filter_kernels.h, in double at every depth. The weights have
// negative lobes, so the mix can overshoot: at 8 and 16 bits alpha and colour are rounded to the
// nearest value and clamped to 0 .. white; in float alpha is clamped to 0 .. 1 and colour is left
// as it comes (values above white and below zero pass, as in any float image). Where the mixed
// alpha is 0 or below, colour is 0. An integer position returns the pixel itself, as above.
#pragma once

#include <cstdint>
#include <type_traits>

#include "host_api/ae_effect.h"
#include "pixels/depth.h"
#include "pixels/filter.h"
#include "pixels/filter_kernels.h"

namespace ldw {
namespace pixels {

namespace detail {

template <class P>
inline const P* pixel_at(const PF_EffectWorld& src, std::int32_t x, std::int32_t y) {
  return reinterpret_cast<const P*>(reinterpret_cast<const std::uint8_t*>(src.data) +
                                    std::intptr_t(y) * src.rowbytes) +
         x;
}

template <class P>
inline bool inside(const PF_EffectWorld& src, std::int32_t x, std::int32_t y) {
  return x >= 0 && y >= 0 && x < src.width && y < src.height;
}

template <class P>
inline P fetch(const PF_EffectWorld& src, std::int32_t x, std::int32_t y) {
  if (inside<P>(src, x, y)) return *pixel_at<P>(src, x, y);
  return P{};
}

// Floor of a 16.16 value and its fraction in 1/65536.
inline std::int32_t fixed_floor(PF_Fixed v) {
  return std::int32_t(std::int64_t(v) >> 16);
}
inline std::uint32_t fixed_fraction(PF_Fixed v) {
  return std::uint32_t(v) & 0xFFFFu;
}

}  // namespace detail

template <class P>
inline void subpixel_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, P* dst) {
  using C = typename PixelTraits<P>::Channel;
  const std::int32_t i = detail::fixed_floor(x), j = detail::fixed_floor(y);
  const std::uint32_t fx = detail::fixed_fraction(x), fy = detail::fixed_fraction(y);
  if ((fx | fy) == 0) {
    *dst = detail::fetch<P>(src, i, j);
    return;
  }
  P p[4];
  if (i >= 0 && j >= 0 && i + 1 < src.width && j + 1 < src.height) {
    const P* r0 = detail::pixel_at<P>(src, i, j);
    const P* r1 = detail::pixel_at<P>(src, i, j + 1);
    p[0] = r0[0];
    p[1] = r0[1];
    p[2] = r1[0];
    p[3] = r1[1];
  } else {
    p[0] = detail::fetch<P>(src, i, j);
    p[1] = detail::fetch<P>(src, i + 1, j);
    p[2] = detail::fetch<P>(src, i, j + 1);
    p[3] = detail::fetch<P>(src, i + 1, j + 1);
  }
  const bool same_alpha =
      p[0].alpha == p[1].alpha && p[0].alpha == p[2].alpha && p[0].alpha == p[3].alpha;
  if constexpr (PixelTraits<P>::kInteger) {
    const std::uint64_t gx = 65536u - fx, gy = 65536u - fy;
    const std::uint64_t w[4] = {gx * gy, std::uint64_t(fx) * gy, gx * fy, std::uint64_t(fx) * fy};
    constexpr std::uint64_t kHalf = std::uint64_t(1) << 31;
    if (same_alpha) {
      dst->alpha = p[0].alpha;
      if (p[0].alpha == 0) {
        dst->red = dst->green = dst->blue = 0;
        return;
      }
      std::uint64_t r = kHalf, g = kHalf, b = kHalf;
      for (int k = 0; k < 4; ++k) {
        r += w[k] * p[k].red;
        g += w[k] * p[k].green;
        b += w[k] * p[k].blue;
      }
      dst->red = C(r >> 32);
      dst->green = C(g >> 32);
      dst->blue = C(b >> 32);
      return;
    }
    std::uint64_t a = 0, r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; ++k) {
      const std::uint64_t wa = w[k] * p[k].alpha;  // < 2^32 * 2^16
      a += wa;
      r += wa * p[k].red;  // < 2^62 in total, the weights summing to 2^32
      g += wa * p[k].green;
      b += wa * p[k].blue;
    }
    dst->alpha = C((a + kHalf) >> 32);
    if (a == 0) {
      dst->red = dst->green = dst->blue = 0;
    } else {
      const std::uint64_t half = a >> 1;
      dst->red = C((r + half) / a);
      dst->green = C((g + half) / a);
      dst->blue = C((b + half) / a);
    }
  } else {
    const double wx = fx * (1.0 / 65536.0), wy = fy * (1.0 / 65536.0);
    const double w[4] = {(1.0 - wx) * (1.0 - wy), wx * (1.0 - wy), (1.0 - wx) * wy, wx * wy};
    if (same_alpha && p[0].alpha != 0) {
      double r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; ++k) {
        r += w[k] * double(p[k].red);
        g += w[k] * double(p[k].green);
        b += w[k] * double(p[k].blue);
      }
      dst->alpha = p[0].alpha;
      dst->red = C(r);
      dst->green = C(g);
      dst->blue = C(b);
      return;
    }
    double a = 0, r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; ++k) {
      const double wa = w[k] * double(p[k].alpha);
      a += wa;
      r += wa * double(p[k].red);
      g += wa * double(p[k].green);
      b += wa * double(p[k].blue);
    }
    dst->alpha = C(a);
    if (a == 0.0) {
      dst->red = dst->green = dst->blue = 0;
    } else {
      const double inverse = 1.0 / a;
      dst->red = C(r * inverse);
      dst->green = C(g * inverse);
      dst->blue = C(b * inverse);
    }
  }
}

// The pixel nearest to (x, y); a position half-way between pixels goes right and down.
template <class P>
inline void nn_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, P* dst) {
  const std::int32_t i = std::int32_t((std::int64_t(x) + 0x8000) >> 16);
  const std::int32_t j = std::int32_t((std::int64_t(y) + 0x8000) >> 16);
  *dst = detail::fetch<P>(src, i, j);
}

// The subpixel sample through the separable filter `Kernel` (CatmullRom or Lanczos3).
template <class Kernel, class P>
inline void filtered_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, P* dst) {
  using C = typename PixelTraits<P>::Channel;
  constexpr int kTaps = 2 * Kernel::kRadius;
  const std::int32_t i = detail::fixed_floor(x), j = detail::fixed_floor(y);
  const std::uint32_t fx = detail::fixed_fraction(x), fy = detail::fixed_fraction(y);
  if ((fx | fy) == 0) {
    *dst = detail::fetch<P>(src, i, j);
    return;
  }
  double wx[kTaps], wy[kTaps];
  Kernel::weights(fx, wx);
  Kernel::weights(fy, wy);
  const std::int32_t x0 = i - Kernel::kRadius + 1, y0 = j - Kernel::kRadius + 1;
  P p[kTaps][kTaps];
  if (x0 >= 0 && y0 >= 0 && x0 + kTaps <= src.width && y0 + kTaps <= src.height) {
    for (int r = 0; r < kTaps; ++r) {
      const P* row = detail::pixel_at<P>(src, x0, y0 + r);
      for (int k = 0; k < kTaps; ++k)
        p[r][k] = row[k];
    }
  } else {
    for (int r = 0; r < kTaps; ++r)
      for (int k = 0; k < kTaps; ++k)
        p[r][k] = detail::fetch<P>(src, x0 + k, y0 + r);
  }
  bool same_alpha = true;
  for (int r = 0; r < kTaps; ++r)
    for (int k = 0; k < kTaps; ++k)
      same_alpha = same_alpha && p[r][k].alpha == p[0][0].alpha;
  if (same_alpha && p[0][0].alpha == 0) {
    *dst = P{};
    return;
  }
  // Rows first, then the column of row sums; colour premultiplied unless the alphas are equal
  // (then the common alpha cancels and the plain mix is the same value).
  double a = 0, rd = 0, g = 0, b = 0;
  for (int r = 0; r < kTaps; ++r) {
    double ra = 0, rr = 0, rg = 0, rb = 0;
    for (int k = 0; k < kTaps; ++k) {
      const P& q = p[r][k];
      const double wa = same_alpha ? wx[k] : wx[k] * double(q.alpha);
      ra += wa;
      rr += wa * double(q.red);
      rg += wa * double(q.green);
      rb += wa * double(q.blue);
    }
    a += wy[r] * ra;
    rd += wy[r] * rr;
    g += wy[r] * rg;
    b += wy[r] * rb;
  }
  if (same_alpha) {
    dst->alpha = p[0][0].alpha;
    a = 1.0;
  }
  // Integers: nearest, halves up, within 0 .. white (clamped first, v + 0.5 truncates to
  // floor(v + 0.5)). Float: alpha clamped to 0 .. 1, colour left as it is.
  auto channel = [](double v) -> C {
    if constexpr (PixelTraits<P>::kInteger) {
      constexpr double kWhite = PixelTraits<P>::kWhite;
      return C((v < 0.0 ? 0.0 : v > kWhite ? kWhite : v) + 0.5);
    } else {
      return C(v);
    }
  };
  auto alpha_channel = [&](double v) -> C {
    if constexpr (PixelTraits<P>::kInteger)
      return channel(v);
    else
      return C(v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v);
  };
  if (!same_alpha) dst->alpha = alpha_channel(a);
  if (a <= 0.0) {
    dst->red = dst->green = dst->blue = 0;
    return;
  }
  const double inverse = same_alpha ? 1.0 : 1.0 / a;
  dst->red = channel(rd * inverse);
  dst->green = channel(g * inverse);
  dst->blue = channel(b * inverse);
}

// The linear sample through filter F: every channel, alpha included, mixed with the filter's
// weights alone, as the equal-alpha branches above mix colour (the same sums in the same order, so
// where the alphas are equal it is their value bit for bit). For values stored premultiplied by
// alpha, where alpha must not weigh colour again: colour under alpha 0 (emission) is kept. At 8
// and 16 bits every channel is rounded (halves up) and, through the filters, clamped to
// 0 .. white; in float, through the filters, alpha is clamped to 0 .. 1 and colour left as it is.
// An integer position returns the pixel itself.
template <Filter F, class P>
inline void linear_sample_with(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, P* dst) {
  using C = typename PixelTraits<P>::Channel;
  const std::int32_t i = detail::fixed_floor(x), j = detail::fixed_floor(y);
  const std::uint32_t fx = detail::fixed_fraction(x), fy = detail::fixed_fraction(y);
  if ((fx | fy) == 0) {
    *dst = detail::fetch<P>(src, i, j);
    return;
  }
  if constexpr (F == Filter::kBilinear) {
    const P p[4] = {detail::fetch<P>(src, i, j), detail::fetch<P>(src, i + 1, j),
                    detail::fetch<P>(src, i, j + 1), detail::fetch<P>(src, i + 1, j + 1)};
    if constexpr (PixelTraits<P>::kInteger) {
      const std::uint64_t gx = 65536u - fx, gy = 65536u - fy;
      const std::uint64_t w[4] = {gx * gy, std::uint64_t(fx) * gy, gx * fy, std::uint64_t(fx) * fy};
      constexpr std::uint64_t kHalf = std::uint64_t(1) << 31;
      std::uint64_t a = kHalf, r = kHalf, g = kHalf, b = kHalf;
      for (int k = 0; k < 4; ++k) {
        a += w[k] * p[k].alpha;
        r += w[k] * p[k].red;
        g += w[k] * p[k].green;
        b += w[k] * p[k].blue;
      }
      dst->alpha = C(a >> 32);
      dst->red = C(r >> 32);
      dst->green = C(g >> 32);
      dst->blue = C(b >> 32);
    } else {
      const double wx = fx * (1.0 / 65536.0), wy = fy * (1.0 / 65536.0);
      const double w[4] = {(1.0 - wx) * (1.0 - wy), wx * (1.0 - wy), (1.0 - wx) * wy, wx * wy};
      double a = 0, r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; ++k) {
        a += w[k] * double(p[k].alpha);
        r += w[k] * double(p[k].red);
        g += w[k] * double(p[k].green);
        b += w[k] * double(p[k].blue);
      }
      dst->alpha = C(a);
      dst->red = C(r);
      dst->green = C(g);
      dst->blue = C(b);
    }
  } else {
    using Kernel = std::conditional_t<F == Filter::kBicubic, CatmullRom, Lanczos3>;
    constexpr int kTaps = 2 * Kernel::kRadius;
    double wx[kTaps], wy[kTaps];
    Kernel::weights(fx, wx);
    Kernel::weights(fy, wy);
    const std::int32_t x0 = i - Kernel::kRadius + 1, y0 = j - Kernel::kRadius + 1;
    double a = 0, rd = 0, g = 0, b = 0;
    for (int r = 0; r < kTaps; ++r) {
      double ra = 0, rr = 0, rg = 0, rb = 0;
      for (int k = 0; k < kTaps; ++k) {
        const P q = detail::fetch<P>(src, x0 + k, y0 + r);
        ra += wx[k] * double(q.alpha);
        rr += wx[k] * double(q.red);
        rg += wx[k] * double(q.green);
        rb += wx[k] * double(q.blue);
      }
      a += wy[r] * ra;
      rd += wy[r] * rr;
      g += wy[r] * rg;
      b += wy[r] * rb;
    }
    auto channel = [](double v) -> C {
      if constexpr (PixelTraits<P>::kInteger) {
        constexpr double kWhite = PixelTraits<P>::kWhite;
        return C((v < 0.0 ? 0.0 : v > kWhite ? kWhite : v) + 0.5);
      } else {
        return C(v);
      }
    };
    if constexpr (PixelTraits<P>::kInteger)
      dst->alpha = channel(a);
    else
      dst->alpha = C(a < 0.0 ? 0.0 : a > 1.0 ? 1.0 : a);
    dst->red = channel(rd);
    dst->green = channel(g);
    dst->blue = channel(b);
  }
}

// The subpixel sample through filter F: bilinear is subpixel_sample itself.
template <Filter F, class P>
inline void sample_with(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, P* dst) {
  if constexpr (F == Filter::kBicubic)
    filtered_sample<CatmullRom>(src, x, y, dst);
  else if constexpr (F == Filter::kLanczos3)
    filtered_sample<Lanczos3>(src, x, y, dst);
  else
    subpixel_sample(src, x, y, dst);
}

}  // namespace pixels
}  // namespace ldw
