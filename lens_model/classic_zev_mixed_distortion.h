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
#include <cstring>
#include <ostream>

#include "lens_model/classic_zev_mixed_simd.h"
#include "lens_model/generic_distortion_base.h"
#include "lens_model/newton_step.h"

namespace brax {

template <class VEC2, class MAT2>
class classic_zev_mixed_distortion : public generic_distortion_base<VEC2, MAT2, 5> {
  typedef generic_distortion_base<VEC2, MAT2, 5> base;

 public:
  static constexpr int num_coefficients = 5;
  // The Newton test sqrt(dy^2 + dx^2) < 1e-8 on the sum of squares itself (see newton_step.h).
  static constexpr double newton_tolerance_squared = brax::newton_tolerance_squared;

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
    if (std::memcmp(&coefficients[i], &value, sizeof value) != 0) ++coefficients_version;
    coefficients[i] = value;
    derived_valid.store(false, std::memory_order_release);
  }

  // Counts the changes of any coefficient's bits, so that what a client derives from the
  // coefficients can tell whether it is still theirs. Written only by set_coeff.
  unsigned long long coefficients_version = 0;

  // x' = x (1 + d0 x2 + d1 y2 + d4 x2^2 + d5 x2 y2 + d6 y2^2)
  // y' = y (1 + d2 x2 + d3 y2 + d7 x2^2 + d8 x2 y2 + d9 y2^2), summed left to right.
  // Final, as jacobian and (with SSE2) newton_solve are: they compute this polynomial themselves,
  // side by side, and a subclass must not make them drift apart.
  VEC2 eval(const VEC2& p) const final {
#if defined(__SSE2__)
    return to_point(eval_lanes(to_lanes(p)));
#else
    if (!derived_valid.load(std::memory_order_acquire)) refresh_derived();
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
    const derived_reader d = derived_products();
    __m128d of_x, of_y;  // (J01, J00), (J11, J10)
    classic_simd::jacobian_lanes(to_lanes(p), classic_simd::pair_lanes(d), base::jacobian_step,
                                 base::jacobian_divisor, of_x, of_y);
    MAT2 jac;
    jac(0, 0) = classic_simd::high(of_x);
    jac(0, 1) = classic_simd::low(of_x);
    jac(1, 0) = classic_simd::high(of_y);
    jac(1, 1) = classic_simd::low(of_y);
    return jac;
#else
    return base::jacobian(p);
#endif
  }

#if defined(__SSE2__)
  // Newton's method exactly as the generic newton_solve computes it (the same newton_step), with
  // the Jacobian, eval and the step in SIMD lanes and without a call per step.
  VEC2 newton_solve(const VEC2& q, const VEC2& start) const final {
#if defined(BRAX_CLASSIC_NEWTON_AVX)
    if (__builtin_cpu_supports("avx")) return newton_solve_avx(q, start);
#endif
    return newton_solve_sse2(q, start);
  }

  // The step in SSE2 lanes, x in lane 0 and y in lane 1.
  VEC2 newton_solve_sse2(const VEC2& q, const VEC2& start) const {
    const derived_reader d = derived_products();
    const classic_simd::sse2_newton_evaluator evaluate(d, base::jacobian_step,
                                                       base::jacobian_divisor);
    int n = 0;
    const __m128d p =
        newton_solve_with<classic_simd::sse2_lanes>(evaluate, to_lanes(q), to_lanes(start), n);
    this->record_iterations(n);
    return to_point(p);
  }
#endif

#if defined(__SSE2__)
  // eval with x in lane 0 and y in lane 1.
  __m128d eval_lanes(__m128d p) const {
    const derived_reader d = derived_products();
    return classic_simd::eval_xy(p, classic_simd::xy_lanes(d));
  }

  typedef newton_factors<classic_simd::sse2_lanes> step_factors;

  // What the first Newton step from `start` takes from the start alone: e = eval(start) and the
  // step's factors there, as newton_solve computes them.
  void first_step_at(__m128d start, step_factors& factors, __m128d& e) const {
    const derived_reader d = derived_products();
    const classic_simd::sse2_newton_evaluator evaluate(d, base::jacobian_step,
                                                       base::jacobian_divisor);
    newton_jacobian<classic_simd::sse2_lanes> jac;
    evaluate(start, jac, e);
    newton_factors_of<classic_simd::sse2_lanes>(jac, factors);
  }

  // What the solves below read of the coefficients, for the current ones.
  void newton_table_of(classic_simd::newton_table& table) const {
    copy_products(table.products);
    classic_simd::lay_out_quad(table.products, table.quad);
  }

  // map_inverse(q, start) when first_step_at(start) gave `factors` and `e` and newton_table_of
  // gave `table`, for the current coefficients: the same steps and statistics, the first one taken
  // from factors and e.
  __m128d newton_solve_known(__m128d q, __m128d start, const step_factors& factors, __m128d e,
                             const classic_simd::newton_table& table) const {
#if defined(BRAX_CLASSIC_NEWTON_AVX)
    if (__builtin_cpu_supports("avx")) return newton_solve_known_avx(q, start, factors, e, table);
#endif
    return newton_solve_known_sse2(q, start, factors, e, table);
  }

  // The forms of newton_solve_known, as those of newton_solve.
  __m128d newton_solve_known_sse2(__m128d q, __m128d start, const step_factors& factors, __m128d e,
                                  const classic_simd::newton_table& table) const {
    const classic_simd::sse2_newton_evaluator evaluate(table.products, base::jacobian_step,
                                                       base::jacobian_divisor);
    int n = 0;
    const __m128d p =
        newton_solve_from_known<classic_simd::sse2_lanes>(evaluate, q, start, factors, e, n);
    this->record_iterations(n);
    return p;
  }
#endif

#if defined(BRAX_CLASSIC_NEWTON_AVX)
  __attribute__((target("avx"), flatten)) __m128d newton_solve_known_avx(
      __m128d q, __m128d start, const step_factors& factors, __m128d e,
      const classic_simd::newton_table& table) const {
    const classic_simd::avx_newton_evaluator evaluate(table.quad, base::jacobian_step,
                                                      base::jacobian_divisor);
    int n = 0;
    const __m128d p =
        newton_solve_from_known<classic_simd::sse2_lanes>(evaluate, q, start, factors, e, n);
    this->record_iterations(n);
    return p;
  }

  // The Jacobian and eval of each step in 256-bit lanes (four evaluations at a time), the step in
  // SSE2 lanes. Only for a processor with AVX.
  __attribute__((target("avx"), flatten)) VEC2 newton_solve_avx(const VEC2& q,
                                                                const VEC2& start) const {
    const derived_reader d = derived_products();
    const classic_simd::avx_newton_evaluator evaluate(d, base::jacobian_step,
                                                      base::jacobian_divisor);
    int n = 0;
    const __m128d p =
        newton_solve_with<classic_simd::sse2_lanes>(evaluate, to_lanes(q), to_lanes(start), n);
    this->record_iterations(n);
    return to_point(p);
  }
#endif

  // The ten cached products d0 .. d9 (refreshed first when stale), for forms that evaluate many
  // points at once.
  void copy_products(double (&d)[10]) const {
    const derived_reader r = derived_products();
    for (int i = 0; i < 10; ++i)
      d[i] = r[i];
  }

  // The statistics of a batch of solves, as its solves one by one would have left them: the count
  // of the last one, and the maximum raised to the largest.
  void record_solves(int last_steps, int most_steps) const {
    this->record_iterations(most_steps);
    this->record_iterations(last_steps);
  }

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
  // d[i] reads cached product i.
  struct derived_reader {
    const std::atomic<double>* entries;
    double operator[](int i) const { return entries[i].load(std::memory_order_relaxed); }
  };
  // The cache, refreshed first when it is stale.
  derived_reader derived_products() const {
    if (!derived_valid.load(std::memory_order_acquire)) refresh_derived();
    return derived_reader{derived};
  }

#if defined(__SSE2__)
  static __m128d to_lanes(const VEC2& p) {
    return _mm_set_pd(p.y, p.x);
  }
  static VEC2 to_point(__m128d v) {
    return VEC2(classic_simd::low(v), classic_simd::high(v));
  }
#endif
};

}  // namespace brax

#endif  // LENS_MODEL_CLASSIC_ZEV_MIXED_DISTORTION_H
