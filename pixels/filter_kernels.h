// The weights of the cubic and Lanczos filters along one axis, for a sample at fraction t of the
// way from tap centre i to i + 1 (t = frac / 65536, 0 <= t < 1).
//
// Each kernel fills w[0 .. 2 kRadius) for the taps i - kRadius + 1 .. i + kRadius. The weights
// sum to 1; at t = 0 they are exactly 1 at tap i and 0 elsewhere, so an integer position returns
// the pixel itself; w(t) mirrored is w(1 - t) exactly, so the filters are symmetric.
//
// Only exact operations are used (no library transcendentals), so the weights are the same bits
// on every platform the build targets.
#pragma once

#include <cstdint>

namespace ldw {
namespace pixels {

// Catmull-Rom: Keys' cubic convolution with a = -0.5, on taps i - 1 .. i + 2:
//   w0 = -t (1 - t)^2 / 2,  w1 = (3t^3 - 5t^2 + 2) / 2,  w2 = (-3t^3 + 4t^2 + t) / 2,
//   w3 = -t^2 (1 - t) / 2.
// It interpolates (passes through the pixels) and reproduces quadratics; the B-spline-like
// Mitchell-Netravali (B = C = 1/3) blurs and does not return the pixel at integer positions.
// With t a multiple of 2^-16 every product here is exact in a double (48 bits at most).
struct CatmullRom {
  static constexpr int kRadius = 2;
  static void weights(std::uint32_t frac, double* w) {
    const double t = double(frac) * (1.0 / 65536.0);
    const double t2 = t * t, t3 = t2 * t;
    w[0] = 0.5 * (-t3 + 2.0 * t2 - t);
    w[1] = 0.5 * (3.0 * t3 - 5.0 * t2 + 2.0);
    w[2] = 0.5 * (-3.0 * t3 + 4.0 * t2 + t);
    w[3] = 0.5 * (t3 - t2);
  }
};

// Lanczos-3 on taps i - 2 .. i + 3: L(d) = sinc(d) sinc(d / 3), d = t - k for tap i + k,
//   L(t - k) = 3 sin(pi (t - k)) sin(pi (t - k) / 3) / (pi^2 (t - k)^2),
// normalised to sum 1 (the raw weights sum to 0.994 at t = 0.5). With theta = pi t / 3,
// sin(pi (t - k)) = (-1)^k sin(3 theta), common to every tap, and
// sin(pi (t - k) / 3) = sin(theta) cos(k pi / 3) - cos(theta) sin(k pi / 3); the common factor
// cancels in the normalisation, leaving w_k proportional to
//   (-1)^k (s cos(k pi / 3) - c sin(k pi / 3)) / (t - k)^2,  s = sin theta, c = cos theta.
// t above one half is computed as 1 - t (exact) and mirrored, so that symmetry holds bit for bit.
struct Lanczos3 {
  static constexpr int kRadius = 3;
  static void weights(std::uint32_t frac, double* w) {
    if (frac == 0) {
      for (int k = 0; k < 6; ++k)
        w[k] = k == 2 ? 1.0 : 0.0;
      return;
    }
    const bool mirrored = frac > 32768u;
    const double t = double(mirrored ? 65536u - frac : frac) * (1.0 / 65536.0);  // 0 < t <= 1/2
    // theta <= pi / 6: Taylor series to theta^15 and theta^16, whose next terms are below 1e-17.
    const double theta = t * (3.141592653589793 / 3.0), q = theta * theta;
    // kInverse[n] = 1 / (n (n - 1)), the ratios of the series' successive terms.
    constexpr double kInverse[17] = {0,         0,         1.0 / 2,   1.0 / 6,   1.0 / 12,
                                     1.0 / 20,  1.0 / 30,  1.0 / 42,  1.0 / 56,  1.0 / 72,
                                     1.0 / 90,  1.0 / 110, 1.0 / 132, 1.0 / 156, 1.0 / 182,
                                     1.0 / 210, 1.0 / 240};
    double s = 1.0, c = 1.0;
    for (int n = 15; n >= 3; n -= 2)
      s = 1.0 - s * q * kInverse[n];
    for (int n = 16; n >= 2; n -= 2)
      c = 1.0 - c * q * kInverse[n];
    s *= theta;
    constexpr double kHalfRoot3 = 0.86602540378443865;
    // cos(k pi / 3) and sin(k pi / 3) times (-1)^k, for k = -2 .. 3.
    constexpr double kCos[6] = {-0.5, -0.5, 1.0, -0.5, -0.5, 1.0};
    constexpr double kSin[6] = {-kHalfRoot3, kHalfRoot3, 0.0, -kHalfRoot3, kHalfRoot3, 0.0};
    double raw[6], sum = 0.0;
    for (int k = -2; k <= 3; ++k) {
      const double d = t - double(k);
      raw[k + 2] = (s * kCos[k + 2] - c * kSin[k + 2]) / (d * d);
      sum += raw[k + 2];
    }
    const double inverse = 1.0 / sum;
    for (int k = 0; k < 6; ++k)
      w[mirrored ? 5 - k : k] = raw[k] * inverse;
    if (frac == 32768u)  // its own mirror image: the right half as the left, bit for bit
      for (int k = 0; k < 3; ++k)
        w[5 - k] = w[k];
  }
};

}  // namespace pixels
}  // namespace ldw
