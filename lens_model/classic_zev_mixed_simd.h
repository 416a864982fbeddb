// SIMD forms of the classic mixed polynomial (classic_zev_mixed_distortion.h has the readable
// scalar form and the table of the ten cached products d0 .. d9):
//   x' = x (1 + d0 x2 + d1 y2 + d4 x2^2 + d5 x2 y2 + d6 y2^2)
//   y' = y (1 + d2 x2 + d3 y2 + d7 x2^2 + d8 x2 y2 + d9 y2^2), summed left to right.
// Every lane performs the scalar form's operations in its order, so every form here gives its
// bits. The products come from any `d` with d[i] giving d_i as a double. eval_lanes, for many
// points at once, is written over the lane type and needs no instruction set of its own. SSE2 forms
// for one point (x in lane 0, y in lane 1) and for two points side by side, and an AVX form for the
// Newton steps, compiled for AVX alone (GCC and Clang target attribute) and chosen at run time by
// the model.
#ifndef LENS_MODEL_CLASSIC_ZEV_MIXED_SIMD_H
#define LENS_MODEL_CLASSIC_ZEV_MIXED_SIMD_H

namespace brax {
namespace classic_simd {

// eval of several points at once: T is double for one point, or a vector type (GCC's vector
// extension) holding several points' x in one value and their y in another; k[i] is d_i, which
// enters every lane. The scalar form's operations in its order, lane by lane.
template <class T>
inline void eval_lanes(const T& x, const T& y, const double (&k)[10], T& out_x, T& out_y) {
  const T x2 = x * x;
  const T y2 = y * y;
  const T x4 = x2 * x2;
  const T x2y2 = x2 * y2;
  const T y4 = y2 * y2;
  const T fx = 1.0 + k[0] * x2 + k[1] * y2 + k[4] * x4 + k[5] * x2y2 + k[6] * y4;
  const T fy = 1.0 + k[2] * x2 + k[3] * y2 + k[7] * x4 + k[8] * x2y2 + k[9] * y4;
  out_x = x * fx;
  out_y = y * fy;
}

}  // namespace classic_simd
}  // namespace brax

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define BRAX_CLASSIC_NEWTON_AVX 1
#include <immintrin.h>
#endif

#include "lens_model/newton_step.h"

namespace brax {
namespace classic_simd {

// The lanes of newton_step for one point: x in lane 0, y in lane 1.
struct sse2_lanes {
  typedef __m128d pair;
  typedef double sum;

  static pair add(pair a, pair b) { return _mm_add_pd(a, b); }
  static pair sub(pair a, pair b) { return _mm_sub_pd(a, b); }
  static pair mul(pair a, pair b) { return _mm_mul_pd(a, b); }
  static pair div(pair a, pair b) { return _mm_div_pd(a, b); }
  static pair negate(pair a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
  static pair swap(pair a) { return _mm_shuffle_pd(a, a, 1); }
  static pair broadcast_x(pair a) { return _mm_unpacklo_pd(a, a); }
  static pair broadcast_y(pair a) { return _mm_unpackhi_pd(a, a); }
  static double x(pair a) { return _mm_cvtsd_f64(a); }
  static double y(pair a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a, a)); }
  static void sum_lanes(pair a, double& sum) { sum = y(a) + x(a); }
};

inline double low(__m128d v) {
  return _mm_cvtsd_f64(v);
}
inline double high(__m128d v) {
  return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
}
inline __m128d swap(__m128d v) {
  return _mm_shuffle_pd(v, v, 1);
}

// The coefficients of a factor, by the monomial each multiplies.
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

template <class Products>
inline pair_coefficients pair_lanes(const Products& d) {
  return {{_mm_set1_pd(d[0]), _mm_set1_pd(d[1]), _mm_set1_pd(d[4]), _mm_set1_pd(d[5]),
           _mm_set1_pd(d[6])},
          {_mm_set1_pd(d[2]), _mm_set1_pd(d[3]), _mm_set1_pd(d[7]), _mm_set1_pd(d[8]),
           _mm_set1_pd(d[9])}};
}
// For one point (x, y): the x factor's coefficients in lane 0 and the y factor's in lane 1,
// (d0, d2) for x2, (d1, d3) for y2, (d4, d7) for x2^2, (d5, d8) for x2 y2, (d6, d9) for y2^2.
template <class Products>
inline factor_coefficients xy_lanes(const Products& d) {
  return {_mm_set_pd(d[2], d[0]), _mm_set_pd(d[3], d[1]), _mm_set_pd(d[7], d[4]),
          _mm_set_pd(d[8], d[5]), _mm_set_pd(d[9], d[6])};
}

inline monomials monomials_of(__m128d x2, __m128d y2) {
  return {x2, y2, _mm_mul_pd(x2, x2), _mm_mul_pd(x2, y2), _mm_mul_pd(y2, y2)};
}

// 1 + k.x2 x2 + k.y2 y2 + k.x4 x2^2 + k.x2y2 x2 y2 + k.y4 y2^2, summed left to right: a factor in
// each lane.
inline __m128d factor(const monomials& m, const factor_coefficients& k) {
  __m128d f = _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(k.x2, m.x2));
  f = _mm_add_pd(f, _mm_mul_pd(k.y2, m.y2));
  f = _mm_add_pd(f, _mm_mul_pd(k.x4, m.x4));
  f = _mm_add_pd(f, _mm_mul_pd(k.x2y2, m.x2y2));
  return _mm_add_pd(f, _mm_mul_pd(k.y4, m.y4));
}

// eval of one point (x, y) in lanes: both factors at once.
inline __m128d eval_xy(__m128d p, const factor_coefficients& k) {
  const __m128d squares = _mm_mul_pd(p, p);
  const monomials m =
      monomials_of(_mm_unpacklo_pd(squares, squares), _mm_unpackhi_pd(squares, squares));
  return _mm_mul_pd(p, factor(m, k));
}

// eval of two points side by side, their x in one register and their y in another.
inline void eval_pair(__m128d x, __m128d y, const pair_coefficients& k, __m128d& out_x,
                      __m128d& out_y) {
  const monomials m = monomials_of(_mm_mul_pd(x, x), _mm_mul_pd(y, y));
  out_x = _mm_mul_pd(x, factor(m, k.of_x));
  out_y = _mm_mul_pd(y, factor(m, k.of_y));
}

// The generic Jacobian's four central differences at p = (x, y), step h and divisor 2h:
// a = (x, y - h), c = (x - h, y) in one pair and b = (x, y + h), d = (x + h, y) in the other.
// Results: of_x = (b.x - a.x, d.x - c.x) / 2h = (J01, J00) and of_y = (b.y - a.y, d.y - c.y) / 2h
// = (J11, J10).
inline void jacobian_lanes(__m128d p, const pair_coefficients& k, double h, double divisor,
                           __m128d& of_x, __m128d& of_y) {
  const __m128d step = _mm_set1_pd(h);
  const __m128d below = _mm_sub_pd(p, step);  // (x - h, y - h)
  const __m128d above = _mm_add_pd(p, step);  // (x + h, y + h)
  __m128d ac_x, ac_y, bd_x, bd_y;
  eval_pair(_mm_unpacklo_pd(p, below), _mm_unpackhi_pd(below, p), k, ac_x, ac_y);
  eval_pair(_mm_unpacklo_pd(p, above), _mm_unpackhi_pd(above, p), k, bd_x, bd_y);
  const __m128d by = _mm_set1_pd(divisor);
  of_x = _mm_div_pd(_mm_sub_pd(bd_x, ac_x), by);
  of_y = _mm_div_pd(_mm_sub_pd(bd_y, ac_y), by);
}

// The Jacobian and eval at p for the SSE2 Newton steps.
struct sse2_newton_evaluator {
  pair_coefficients pairs;
  factor_coefficients xy;
  double h, divisor;

  template <class Products>
  sse2_newton_evaluator(const Products& d, double step, double by)
      : pairs(pair_lanes(d)), xy(xy_lanes(d)), h(step), divisor(by) {}

  void operator()(__m128d p, newton_jacobian<sse2_lanes>& jac, __m128d& e) const {
    __m128d of_x, of_y;  // (J01, J00), (J11, J10)
    jacobian_lanes(p, pairs, h, divisor, of_x, of_y);
    e = eval_xy(p, xy);
    jac.det_left = of_y;
    jac.det_right = swap(of_x);
    jac.off_diagonal = _mm_move_sd(of_y, of_x);
    jac.diagonal = _mm_move_sd(of_x, of_y);
  }
};

// The 256-bit evaluator's coefficients as they lie in its registers, lane 0 first (see
// avx_newton_evaluator), in plain doubles: made once, loaded as they are.
struct quad_layout {
  double x2[4], y2[4], x4[4], x2y2[4], y4[4];
};

template <class Products>
inline void lay_out_quad(const Products& d, quad_layout& q) {
  const int x_factor[5] = {0, 1, 4, 5, 6}, y_factor[5] = {2, 3, 7, 8, 9};
  double* const rows[5] = {q.x2, q.y2, q.x4, q.x2y2, q.y4};
  for (int i = 0; i < 5; ++i) {
    rows[i][0] = rows[i][3] = d[y_factor[i]];
    rows[i][1] = rows[i][2] = d[x_factor[i]];
  }
}

// What the solves from a kept first step read of the coefficients, made once for them: the ten
// products and their 256-bit layout.
struct newton_table {
  double products[10];
  quad_layout quad;
};

#if defined(BRAX_CLASSIC_NEWTON_AVX)
// Coefficients for four evaluations at once, each lane taking those of the factor it computes:
// the y factor in lanes 0 and 3, the x factor in lanes 1 and 2.
struct quad_coefficients {
  __m256d x2, y2, x4, x2y2, y4;
};

__attribute__((target("avx"))) inline __m256d join(__m128d low_half, __m128d high_half) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(low_half), high_half, 1);
}

// One factor for each of four points (x, y) in lanes, times the coordinate the factor belongs to:
// y for lanes 0 and 3, x for lanes 1 and 2. factor's sum in 256-bit lanes, written out again
// because only a function compiled for AVX may use them.
__attribute__((target("avx"))) inline __m256d eval_quad(__m256d x, __m256d y,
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

// The Jacobian and eval at p in 256-bit lanes. The Jacobian points go below = (a, c, a, c) and
// above = (b, d, b, d), so that above - below = (b.y - a.y, d.x - c.x, b.x - a.x, d.y - c.y) and
// one division gives (J11, J00, J01, J10); e = eval(p) in all four lanes is (ey, ex, ex, ey).
// Offsets enter as x - 0 = x (also for -0) and x - (-h) = x + h, both exact.
struct avx_newton_evaluator {
  quad_coefficients quad;
  __m256d x_below, y_below, x_above, y_above, divisor;

  template <class Products>
  __attribute__((target("avx"))) avx_newton_evaluator(const Products& d, double h, double by) {
    // _mm256_set_pd takes lane 3 first.
    quad = {_mm256_set_pd(d[2], d[0], d[0], d[2]), _mm256_set_pd(d[3], d[1], d[1], d[3]),
            _mm256_set_pd(d[7], d[4], d[4], d[7]), _mm256_set_pd(d[8], d[5], d[5], d[8]),
            _mm256_set_pd(d[9], d[6], d[6], d[9])};
    set_steps(h, by);
  }

  // From the coefficients laid out beforehand (lay_out_quad).
  __attribute__((target("avx"))) avx_newton_evaluator(const quad_layout& q, double h, double by) {
    quad = {_mm256_loadu_pd(q.x2), _mm256_loadu_pd(q.y2), _mm256_loadu_pd(q.x4),
            _mm256_loadu_pd(q.x2y2), _mm256_loadu_pd(q.y4)};
    set_steps(h, by);
  }

  __attribute__((target("avx"))) void set_steps(double h, double by) {
    x_below = _mm256_set_pd(h, 0.0, h, 0.0);  // x - (0, h, 0, h): a, c, a, c
    y_below = _mm256_set_pd(0.0, h, 0.0, h);
    x_above = _mm256_set_pd(-h, 0.0, -h, 0.0);  // b, d, b, d
    y_above = _mm256_set_pd(0.0, -h, 0.0, -h);
    divisor = _mm256_set1_pd(by);
  }

  __attribute__((target("avx"))) void operator()(__m128d p, newton_jacobian<sse2_lanes>& jac,
                                                 __m128d& e) const {
    const __m128d x_pair = _mm_unpacklo_pd(p, p);
    const __m128d y_pair = _mm_unpackhi_pd(p, p);
    const __m256d xs = join(x_pair, x_pair);
    const __m256d ys = join(y_pair, y_pair);
    const __m256d below = eval_quad(_mm256_sub_pd(xs, x_below), _mm256_sub_pd(ys, y_below), quad);
    const __m256d above = eval_quad(_mm256_sub_pd(xs, x_above), _mm256_sub_pd(ys, y_above), quad);
    const __m256d j = _mm256_div_pd(_mm256_sub_pd(above, below), divisor);
    const __m128d j_low = _mm256_castpd256_pd128(j);     // (J11, J00)
    const __m128d j_high = _mm256_extractf128_pd(j, 1);  // (J01, J10)
    jac.det_left = _mm_move_sd(j_high, j_low);           // (J11, J10)
    jac.det_right = _mm_shuffle_pd(j_low, j_high, 1);    // (J00, J01)
    jac.off_diagonal = j_high;
    jac.diagonal = j_low;
    e = _mm256_extractf128_pd(eval_quad(xs, ys, quad), 1);  // (ex, ey)
  }
};
#endif

}  // namespace classic_simd
}  // namespace brax

#endif  // defined(__SSE2__)

#endif  // LENS_MODEL_CLASSIC_ZEV_MIXED_SIMD_H
