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
// Newton's steps also have an AVX form, chosen at run time where the processor has AVX; GCC and
// Clang compile it for AVX alone (target attribute), whatever the rest of the build targets.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define BRAX_CLASSIC_NEWTON_AVX 1
#include <immintrin.h>
#endif
#endif

#include "lens_model/generic_distortion_base.h"

namespace brax {

template <class VEC2, class MAT2>
class classic_zev_mixed_distortion : public generic_distortion_base<VEC2, MAT2, 5> {
  typedef generic_distortion_base<VEC2, MAT2, 5> base;

 public:
  static constexpr int num_coefficients = 5;
  // The Newton test sqrt(dy^2 + dx^2) < 1e-8 on the sum of squares itself (see newton_solve).
  static constexpr double newton_tolerance_squared = 1e-16;

  // c0 .. c4 as named above; the construction values make eval the identity.
  // On a cache line apart from the base's statistics, which inversions write.
  alignas(64) double coefficients[num_coefficients] = {0.0, 1.0, 0.0, 0.0, 0.0};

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
  // Final, as jacobian and (with SSE2) newton_solve are: they compute this polynomial themselves,
  // side by side, and a subclass must not make them drift apart.
  VEC2 eval(const VEC2& p) const final {
    if (!derived_valid.load(std::memory_order_acquire)) refresh_derived();
#if defined(__SSE2__)
    return to_point(eval_xy(to_lanes(p), xy_lanes()));
#else
    return eval_scalar(p);
#endif
  }

  // The readable form of eval; eval's SSE2 path (x in lane 0, y in lane 1) is this to the bit.
  // Requires derived_valid.
  VEC2 eval_scalar(const VEC2& p) const {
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
  MAT2 jacobian(const VEC2& p) const final {
#if defined(__SSE2__)
    if (!derived_valid.load(std::memory_order_acquire)) refresh_derived();
    __m128d of_x, of_y;  // (J01, J00), (J11, J10)
    jacobian_lanes(to_lanes(p), pair_lanes(), of_x, of_y);
    MAT2 jac;
    jac(0, 0) = high(of_x);
    jac(0, 1) = low(of_x);
    jac(1, 0) = high(of_y);
    jac(1, 1) = low(of_y);
    return jac;
#else
    return base::jacobian(p);
#endif
  }

#if defined(__SSE2__)
  // Newton's method exactly as the generic newton_solve computes it, with the Jacobian, eval and
  // the update in SSE2 lanes (x in lane 0, y in lane 1) and without a call per step:
  //   step = (-J01, -J10) / det * (dy, dx) + (J11, J00) / det * (dx, dy).
  VEC2 newton_solve(const VEC2& q, const VEC2& start) const final {
#if defined(BRAX_CLASSIC_NEWTON_AVX)
    if (__builtin_cpu_supports("avx")) return newton_solve_avx(q, start);
#endif
    return newton_solve_sse2(q, start);
  }

  VEC2 newton_solve_sse2(const VEC2& q, const VEC2& start) const {
    if (!derived_valid.load(std::memory_order_acquire)) refresh_derived();
    const pair_coefficients pairs = pair_lanes();
    const factor_coefficients xy = xy_lanes();
    const __m128d target = to_lanes(q);
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d p = to_lanes(start);
    int n = 0;
    while (n < base::newton_max_iterations) {
      __m128d of_x, of_y;  // (J01, J00), (J11, J10)
      jacobian_lanes(p, pairs, of_x, of_y);
      const __m128d e = eval_xy(p, xy);
      const __m128d d = _mm_sub_pd(target, e);  // (dx, dy)
      // det = J11 J00 - J10 J01, formed in both lanes at once: the lanes of of_y * swap(of_x) are
      // (J11 J00, J10 J01).
      const __m128d products = _mm_mul_pd(of_y, swap(of_x));
      const __m128d det =
          _mm_sub_pd(_mm_unpacklo_pd(products, products), _mm_unpackhi_pd(products, products));
      const __m128d minus_off = _mm_xor_pd(_mm_move_sd(of_y, of_x), sign);  // (-J01, -J10)
      const __m128d diagonal = _mm_move_sd(of_x, of_y);                     // (J11, J00)
      const __m128d step = _mm_add_pd(_mm_mul_pd(_mm_div_pd(minus_off, det), swap(d)),
                                      _mm_mul_pd(_mm_div_pd(diagonal, det), d));
      p = _mm_add_pd(p, step);
      // sqrt(s) < 1e-8 exactly when s < 1e-16: sqrt and its rounding are monotonic, sqrt(1e-16)
      // rounds to 1e-8 and sqrt of the double below 1e-16 to the double below 1e-8. Without the
      // square root the loop's exit is known some 20 cycles earlier in each step.
      const __m128d squares = _mm_mul_pd(d, d);
      if (high(squares) + low(squares) < newton_tolerance_squared) break;
      ++n;
    }
    this->record_iterations(n);
    return to_point(p);
  }
#endif

#if defined(BRAX_CLASSIC_NEWTON_AVX)
  // The same steps again in 256-bit lanes, lane k computing the y factor for k = 0, 3 and the x
  // factor for k = 1, 2. The Jacobian points go below = (a, c, a, c) and above = (b, d, b, d), so
  // that above - below = (b.y - a.y, d.x - c.x, b.x - a.x, d.y - c.y) and one division gives
  // (J11, J00, J01, J10); e = eval(p) goes in all four lanes, which gives (dy, dx, dx, dy), the
  // factors of the update as they stand. One division by det serves all four quotients.
  // Offsets enter as x - 0 = x (also for -0) and x - (-h) = x + h, both exact. Only for a
  // processor with AVX.
  __attribute__((target("avx"))) VEC2 newton_solve_avx(const VEC2& q, const VEC2& start) const {
    if (!derived_valid.load(std::memory_order_acquire)) refresh_derived();
    const double d0 = load(0), d1 = load(1), d2 = load(2), d3 = load(3), d4 = load(4);
    const double d5 = load(5), d6 = load(6), d7 = load(7), d8 = load(8), d9 = load(9);
    // _mm256_set_pd takes lane 3 first.
    const quad_coefficients quad = {
        _mm256_set_pd(d2, d0, d0, d2), _mm256_set_pd(d3, d1, d1, d3), _mm256_set_pd(d7, d4, d4, d7),
        _mm256_set_pd(d8, d5, d5, d8), _mm256_set_pd(d9, d6, d6, d9),
    };
    const double h = base::jacobian_step;
    const __m256d x_below = _mm256_set_pd(h, 0.0, h, 0.0);  // x - (0, h, 0, h): a, c, a, c
    const __m256d y_below = _mm256_set_pd(0.0, h, 0.0, h);
    const __m256d x_above = _mm256_set_pd(-h, 0.0, -h, 0.0);  // b, d, b, d
    const __m256d y_above = _mm256_set_pd(0.0, -h, 0.0, -h);
    const __m256d divisor = _mm256_set1_pd(base::jacobian_divisor);
    const __m256d target = _mm256_set_pd(q.y, q.x, q.x, q.y);
    const __m256d negate_low = _mm256_set_pd(0.0, 0.0, -0.0, -0.0);
    __m128d p = to_lanes(start);
    int n = 0;
    while (n < base::newton_max_iterations) {
      const __m128d x_pair = _mm_unpacklo_pd(p, p);
      const __m128d y_pair = _mm_unpackhi_pd(p, p);
      const __m256d xs = join(x_pair, x_pair);
      const __m256d ys = join(y_pair, y_pair);
      const __m256d below = eval_quad(_mm256_sub_pd(xs, x_below), _mm256_sub_pd(ys, y_below), quad);
      const __m256d above = eval_quad(_mm256_sub_pd(xs, x_above), _mm256_sub_pd(ys, y_above), quad);
      const __m256d jac = _mm256_div_pd(_mm256_sub_pd(above, below), divisor);
      // (dy, dx, dx, dy)
      const __m256d d = _mm256_sub_pd(target, eval_quad(xs, ys, quad));
      // Lane 0 J11 J00 and lane 3 J10 J01, each with the factor first that the SSE2 form puts
      // first.
      const __m256d products = _mm256_mul_pd(jac, _mm256_permute_pd(jac, 0x5));
      const __m128d products_high = _mm256_extractf128_pd(products, 1);
      const __m128d products_low = _mm256_castpd256_pd128(products);
      const __m128d det = _mm_sub_pd(_mm_unpacklo_pd(products_low, products_low),
                                     _mm_unpackhi_pd(products_high, products_high));
      // (-J01, -J10, J11, J00) / det * (dy, dx, dx, dy); the step is the low half plus the high
      // half, added high + low as the SSE2 form adds its two products: equal values either way,
      // and the same NaN where both terms are one.
      const __m256d numerators = _mm256_xor_pd(_mm256_permute2f128_pd(jac, jac, 0x01), negate_low);
      const __m256d terms = _mm256_mul_pd(_mm256_div_pd(numerators, join(det, det)), d);
      p = _mm_add_pd(p, _mm_add_pd(_mm256_extractf128_pd(terms, 1), _mm256_castpd256_pd128(terms)));
      const __m128d squares = _mm_mul_pd(_mm256_castpd256_pd128(d), _mm256_castpd256_pd128(d));
      if (low(squares) + high(squares) < newton_tolerance_squared) break;  // dy^2 + dx^2
      ++n;
    }
    this->record_iterations(n);
    return to_point(p);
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
  // The coefficients of a factor of eval, by the monomial each multiplies.
  struct factor_coefficients {
    __m128d x2, y2, x4, x2y2, y4;
  };
  // x2, y2 and their products, lane by lane.
  struct monomials {
    __m128d x2, y2, x4, x2y2, y4;
  };
  // Both factors' coefficients broadcast to both lanes, for two points evaluated side by side.
  struct pair_coefficients {
    factor_coefficients of_x, of_y;
  };

  pair_coefficients pair_lanes() const {
    return {{_mm_set1_pd(load(0)), _mm_set1_pd(load(1)), _mm_set1_pd(load(4)), _mm_set1_pd(load(5)),
             _mm_set1_pd(load(6))},
            { _mm_set1_pd(load(2)),
              _mm_set1_pd(load(3)),
              _mm_set1_pd(load(7)),
              _mm_set1_pd(load(8)),
              _mm_set1_pd(load(9)) }};
  }
  // For one point (x, y): the x factor's coefficients in lane 0 and the y factor's in lane 1,
  // (d0, d2) for x2, (d1, d3) for y2, (d4, d7) for x2^2, (d5, d8) for x2 y2, (d6, d9) for y2^2.
  factor_coefficients xy_lanes() const {
    return {_mm_set_pd(load(2), load(0)), _mm_set_pd(load(3), load(1)),
            _mm_set_pd(load(7), load(4)), _mm_set_pd(load(8), load(5)),
            _mm_set_pd(load(9), load(6))};
  }

  static __m128d to_lanes(const VEC2& p) {
    return _mm_set_pd(p.y, p.x);
  }
  static double low(__m128d v) {
    return _mm_cvtsd_f64(v);
  }
  static double high(__m128d v) {
    return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
  }
  static VEC2 to_point(__m128d v) {
    return VEC2(low(v), high(v));
  }
  static __m128d swap(__m128d v) {
    return _mm_shuffle_pd(v, v, 1);
  }

  static monomials monomials_of(__m128d x2, __m128d y2) {
    return {x2, y2, _mm_mul_pd(x2, x2), _mm_mul_pd(x2, y2), _mm_mul_pd(y2, y2)};
  }

  // 1 + k.x2 x2 + k.y2 y2 + k.x4 x2^2 + k.x2y2 x2 y2 + k.y4 y2^2, summed left to right: eval's x or
  // y factor in each lane, with eval_scalar's operations in its order.
  static __m128d factor(const monomials& m, const factor_coefficients& k) {
    __m128d f = _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(k.x2, m.x2));
    f = _mm_add_pd(f, _mm_mul_pd(k.y2, m.y2));
    f = _mm_add_pd(f, _mm_mul_pd(k.x4, m.x4));
    f = _mm_add_pd(f, _mm_mul_pd(k.x2y2, m.x2y2));
    return _mm_add_pd(f, _mm_mul_pd(k.y4, m.y4));
  }

  // eval of one point (x, y) in lanes: both factors at once.
  static __m128d eval_xy(__m128d p, const factor_coefficients& k) {
    const __m128d squares = _mm_mul_pd(p, p);
    const monomials m =
        monomials_of(_mm_unpacklo_pd(squares, squares), _mm_unpackhi_pd(squares, squares));
    return _mm_mul_pd(p, factor(m, k));
  }

  // eval of two points side by side, their x in one register and their y in another.
  static void eval_pair(__m128d x, __m128d y, const pair_coefficients& k, __m128d& out_x,
                        __m128d& out_y) {
    const monomials m = monomials_of(_mm_mul_pd(x, x), _mm_mul_pd(y, y));
    out_x = _mm_mul_pd(x, factor(m, k.of_x));
    out_y = _mm_mul_pd(y, factor(m, k.of_y));
  }

#if defined(BRAX_CLASSIC_NEWTON_AVX)
  // Coefficients for four points, each lane taking those of the factor it computes.
  struct quad_coefficients {
    __m256d x2, y2, x4, x2y2, y4;
  };

  __attribute__((target("avx"))) static __m256d join(__m128d low_half, __m128d high_half) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low_half), high_half, 1);
  }

  // One factor of eval for each of four points (x, y) in lanes, times the coordinate the factor
  // belongs to: y for lanes 0 and 3, x for lanes 1 and 2. The sum is factor's in 256-bit lanes,
  // written out again because only a function compiled for AVX may use them.
  __attribute__((target("avx"))) static __m256d eval_quad(__m256d x, __m256d y,
                                                          const quad_coefficients& k) {
    const __m256d x2 = _mm256_mul_pd(x, x);
    const __m256d y2 = _mm256_mul_pd(y, y);
    __m256d f = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(k.x2, x2));
    f = _mm256_add_pd(f, _mm256_mul_pd(k.y2, y2));
    f = _mm256_add_pd(f, _mm256_mul_pd(k.x4, _mm256_mul_pd(x2, x2)));
    f = _mm256_add_pd(f, _mm256_mul_pd(k.x2y2, _mm256_mul_pd(x2, y2)));
    f = _mm256_add_pd(f, _mm256_mul_pd(k.y4, _mm256_mul_pd(y2, y2)));
    return _mm256_mul_pd(_mm256_blend_pd(y, x, 0x6), f);
  }
#endif

  // The four central differences at p = (x, y): a = (x, y - h), c = (x - h, y) in one pair and
  // b = (x, y + h), d = (x + h, y) in the other. Results: of_x = (b.x - a.x, d.x - c.x) / 2h =
  // (J01, J00) and of_y = (b.y - a.y, d.y - c.y) / 2h = (J11, J10).
  static void jacobian_lanes(__m128d p, const pair_coefficients& k, __m128d& of_x, __m128d& of_y) {
    const __m128d h = _mm_set1_pd(base::jacobian_step);
    const __m128d below = _mm_sub_pd(p, h);  // (x - h, y - h)
    const __m128d above = _mm_add_pd(p, h);  // (x + h, y + h)
    __m128d ac_x, ac_y, bd_x, bd_y;
    eval_pair(_mm_unpacklo_pd(p, below), _mm_unpackhi_pd(below, p), k, ac_x, ac_y);
    eval_pair(_mm_unpacklo_pd(p, above), _mm_unpackhi_pd(above, p), k, bd_x, bd_y);
    const __m128d divisor = _mm_set1_pd(base::jacobian_divisor);
    of_x = _mm_div_pd(_mm_sub_pd(bd_x, ac_x), divisor);
    of_y = _mm_div_pd(_mm_sub_pd(bd_y, ac_y), divisor);
  }
#endif
};

}  // namespace brax

#endif  // LENS_MODEL_CLASSIC_ZEV_MIXED_DISTORTION_H
