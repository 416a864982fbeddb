// The classic mixed lens distortion model: five coefficients and the polynomial that maps a
// distorted lens point to its undistorted position.
//
// With r^2 = x^2 + y^2 and coefficients c0 "Distortion", c1 "Anamorphic Squeeze", c2 "Curvature X",
// c3 "Curvature Y", c4 "Quartic Distortion":
//   x' = x (1 + (c0 r^2 + c2 y^2 + c4 r^4) / c1)
//   y' = y (1 + c0 r^2 + c3 x^2 + c4 r^4)
// The squeeze divides only the correction of x; Curvature X acts on x through y^2, Curvature Y on y
// through x^2. eval works from the expanded form with ten cached products (derived), so that it
// costs multiplications and additions only.
#ifndef LENS_MODEL_CLASSIC_ZEV_MIXED_DISTORTION_H
#define LENS_MODEL_CLASSIC_ZEV_MIXED_DISTORTION_H

#include <atomic>
#include <ostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lens_model/generic_distortion_base.h"

namespace brax {

template <class VEC2, class MAT2>
class classic_zev_mixed_distortion : public generic_distortion_base<VEC2, MAT2, 5> {
  typedef generic_distortion_base<VEC2, MAT2, 5> base;

 public:
  static constexpr int num_coefficients = 5;

  // c0 .. c4 as named above; the construction values make eval the identity.
  double coefficients[num_coefficients] = {0.0, 1.0, 0.0, 0.0, 0.0};

  // Cache of the products eval multiplies by, valid while derived_valid is true:
  //   0 c0/c1      x^2 in the x factor      5 (2 c4)/c1  x^2 y^2 in the x factor
  //   1 (c0+c2)/c1 y^2 in the x factor      6 c4/c1      y^4 in the x factor
  //   2 c0+c3      x^2 in the y factor      7 c4         x^4 in the y factor
  //   3 c0         y^2 in the y factor      8 2 c4       x^2 y^2 in the y factor
  //   4 c4/c1      x^4 in the x factor      9 c4         y^4 in the y factor
  // Several first callers may fill it at once; they store identical values, as relaxed atomics
  // (plain loads and stores on x86-64) so that the overlap is no data race. The entries start at 0
  // and are never read before a fill.
  mutable std::atomic<double> derived[10] = {};
  // Publication point of the cache: stored with release after all ten entries, read with acquire,
  // so a reader that sees true also sees the entries. One acquire load is the whole fast path.
  mutable std::atomic<bool> derived_valid{false};

  double get_coeff(int i) const override { return coefficients[i]; }

  // Also an equal value invalidates the cache: the next eval recomputes it. Only called while no
  // mapping runs.
  void set_coeff(int i, double value) override {
    coefficients[i] = value;
    derived_valid.store(false, std::memory_order_release);
  }

  // x' = x (1 + d0 x2 + d1 y2 + d4 x2^2 + d5 x2 y2 + d6 y2^2)
  // y' = y (1 + d2 x2 + d3 y2 + d7 x2^2 + d8 x2 y2 + d9 y2^2), summed left to right.
  // Final so that jacobian below, which computes the same polynomial itself, cannot drift from it.
  VEC2 eval(const VEC2& p) const final {
    if (!derived_valid.load(std::memory_order_acquire)) refresh_derived();
    const double d0 = load(0), d1 = load(1), d2 = load(2), d3 = load(3), d4 = load(4);
    const double d5 = load(5), d6 = load(6), d7 = load(7), d8 = load(8), d9 = load(9);
    const double x2 = p.x * p.x;
    const double y2 = p.y * p.y;
    const double x4 = x2 * x2;
    const double x2y2 = x2 * y2;
    const double y4 = y2 * y2;
    const double fx = 1.0 + d0 * x2 + d1 * y2 + d4 * x4 + d5 * x2y2 + d6 * y4;
    const double fy = 1.0 + d2 * x2 + d3 * y2 + d7 * x4 + d8 * x2y2 + d9 * y4;
    return VEC2(p.x * fx, p.y * fy);
  }

  // The generic central-difference Jacobian. With SSE2 the four evaluations run two at a time, lane
  // 0 holding a = (x, y - h) then b = (x, y + h), lane 1 c = (x - h, y) then d = (x + h, y); every
  // lane performs eval's operations in eval's order, so the result is the scalar one to the bit.
  MAT2 jacobian(const VEC2& p) const override {
#if defined(__SSE2__)
    return jacobian_sse2(p);
#else
    return base::jacobian(p);
#endif
  }

#if defined(__SSE2__)
  MAT2 jacobian_sse2(const VEC2& p) const {
    if (!derived_valid.load(std::memory_order_acquire)) refresh_derived();
    const double h = base::jacobian_step;
    // _mm_set_pd takes lane 1 first.
    const __m128d x_ac = _mm_set_pd(p.x - h, p.x);
    const __m128d y_ac = _mm_set_pd(p.y, p.y - h);
    const __m128d x_bd = _mm_set_pd(p.x + h, p.x);
    const __m128d y_bd = _mm_set_pd(p.y, p.y + h);
    __m128d ac_x, ac_y, bd_x, bd_y;
    eval_pair(x_ac, y_ac, ac_x, ac_y);
    eval_pair(x_bd, y_bd, bd_x, bd_y);
    const __m128d divisor = _mm_set1_pd(base::jacobian_divisor);
    // Lane 0: (b - a) / 2h, the derivatives by y; lane 1: (d - c) / 2h, the derivatives by x.
    const __m128d dx_out = _mm_div_pd(_mm_sub_pd(bd_x, ac_x), divisor);
    const __m128d dy_out = _mm_div_pd(_mm_sub_pd(bd_y, ac_y), divisor);
    MAT2 jac;
    jac(0, 0) = _mm_cvtsd_f64(_mm_unpackhi_pd(dx_out, dx_out));
    jac(0, 1) = _mm_cvtsd_f64(dx_out);
    jac(1, 0) = _mm_cvtsd_f64(_mm_unpackhi_pd(dy_out, dy_out));
    jac(1, 1) = _mm_cvtsd_f64(dy_out);
    return jac;
  }
#endif

  // Writes the five coefficients, one per line after their labels, in fixed notation with 5
  // decimals. Restores the stream's precision; fixed notation and right adjustment stay set.
  virtual std::ostream& print(std::ostream& out) const {
    static const char* const labels[num_coefficients] = {
        "        Distortion: ", "Anamorphic Squeeze: ", "       Curvature X:",
        "       Curvature Y:",  "Quartic Distortion:",
    };
    const std::streamsize saved_precision = out.precision(5);
    for (int i = 0; i < num_coefficients; ++i) {
      out << labels[i];
      out.setf(std::ios_base::right, std::ios_base::adjustfield);
      out.setf(std::ios_base::fixed, std::ios_base::floatfield);
      out << coefficients[i] << "\n";
    }
    out.precision(saved_precision);
    return out;
  }

  // Fills all ten entries, then publishes them. Concurrent fillers compute the same values.
  void refresh_derived() const {
    const double c0 = coefficients[0], c1 = coefficients[1], c2 = coefficients[2];
    const double c3 = coefficients[3], c4 = coefficients[4];
    const double values[10] = {
        c0 / c1, (c0 + c2) / c1, c0 + c3, c0, c4 / c1, (2.0 * c4) / c1, c4 / c1, c4, 2.0 * c4, c4,
    };
    for (int i = 0; i < 10; ++i)
      derived[i].store(values[i], std::memory_order_relaxed);
    derived_valid.store(true, std::memory_order_release);
  }

 private:
  double load(int i) const {
    return derived[i].load(std::memory_order_relaxed);
  }

#if defined(__SSE2__)
  // eval's polynomial on two points at once (lanes of x and y); out_x, out_y are the results.
  void eval_pair(__m128d x, __m128d y, __m128d& out_x, __m128d& out_y) const {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d x2 = _mm_mul_pd(x, x);
    const __m128d y2 = _mm_mul_pd(y, y);
    const __m128d x4 = _mm_mul_pd(x2, x2);
    const __m128d x2y2 = _mm_mul_pd(x2, y2);
    const __m128d y4 = _mm_mul_pd(y2, y2);
    __m128d fx = _mm_add_pd(one, _mm_mul_pd(_mm_set1_pd(load(0)), x2));
    fx = _mm_add_pd(fx, _mm_mul_pd(_mm_set1_pd(load(1)), y2));
    fx = _mm_add_pd(fx, _mm_mul_pd(_mm_set1_pd(load(4)), x4));
    fx = _mm_add_pd(fx, _mm_mul_pd(_mm_set1_pd(load(5)), x2y2));
    fx = _mm_add_pd(fx, _mm_mul_pd(_mm_set1_pd(load(6)), y4));
    __m128d fy = _mm_add_pd(one, _mm_mul_pd(_mm_set1_pd(load(2)), x2));
    fy = _mm_add_pd(fy, _mm_mul_pd(_mm_set1_pd(load(3)), y2));
    fy = _mm_add_pd(fy, _mm_mul_pd(_mm_set1_pd(load(7)), x4));
    fy = _mm_add_pd(fy, _mm_mul_pd(_mm_set1_pd(load(8)), x2y2));
    fy = _mm_add_pd(fy, _mm_mul_pd(_mm_set1_pd(load(9)), y4));
    out_x = _mm_mul_pd(x, fx);
    out_y = _mm_mul_pd(y, fy);
  }
#endif
};

}  // namespace brax

#endif  // LENS_MODEL_CLASSIC_ZEV_MIXED_DISTORTION_H
