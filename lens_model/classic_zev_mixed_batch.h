// Arrays of points through the classic plug-in's two mappings, several points at a time in SIMD
// lanes: undistort (eval of the model) and the plain distort (Newton from the nearest grid cell).
//
// Each lane performs, for its point, the single-point call's operations in their order:
//   undistort:  lens = ((unit - 0.5) W - O) / R,  q = eval(lens),  unit' = (0.5 W + O + q R) / W
//   distort:    q = ((unit - 0.5) W - O) / R, start = lens point of the nearest grid cell,
//               p = Newton(q, start) with the shared step of newton_step.h, unit' as above,
// so every result is that of the single call. Each distort block keeps several vectors of points
// in flight at once, so that the long chain of divisions in one Newton step overlaps with the
// others'; a lane whose solve has ended keeps its point while the rest of its block goes on.
//
// Lanes: with GCC or Clang, W = 4 points in AVX registers where the processor has AVX (compiled for
// AVX alone, through the target attribute), else W = 2 in SSE2; W = 1, plain doubles, elsewhere.
// The 256-bit form is left out on Windows, where GCC cannot align the stack for spilled 256-bit
// registers.
#ifndef LENS_MODEL_CLASSIC_ZEV_MIXED_BATCH_H
#define LENS_MODEL_CLASSIC_ZEV_MIXED_BATCH_H

#include <cstddef>
#include <cstring>

#include "lens_model/classic_zev_mixed_simd.h"
#include "lens_model/initial_value_grid.h"
#include "lens_model/newton_step.h"

#if defined(__GNUC__) && defined(__SSE2__)
#define BRAX_CLASSIC_BATCH_LANES 1
#if defined(BRAX_CLASSIC_NEWTON_AVX) && !defined(_WIN32)
#define BRAX_CLASSIC_BATCH_AVX 1
#endif
#endif

namespace brax {
namespace classic_batch {

// What the batch mappings read, gathered once per batch: the lens data (cm), the model's ten
// products d0 .. d9, and for distort the grid's cells.
template <class VEC2>
struct setup {
  double width, height, offset_x, offset_y, radius;
  double products[10];
  // The Jacobian's central differences: step h and divisor 2h.
  double jacobian_step, jacobian_divisor;
  const grid_cell<VEC2>* cells;
  int columns, rows;
};

// Lanes of W points: `real` holds one coordinate of each, `mask` a true (-1) or false (0) per lane.
template <int W>
struct lanes;
// `count` holds a step count per lane.
template <>
struct lanes<1> {
  typedef double real;
  typedef bool mask;
  typedef long long count;
};
#if defined(BRAX_CLASSIC_BATCH_LANES)
template <int W>
struct lanes {
  typedef double real __attribute__((vector_size(8 * W)));
  typedef long long mask __attribute__((vector_size(8 * W)));
  typedef mask count;
};
#endif

// Vectors go by reference only, here and in what the lanes call: a 256-bit vector passed by value
// from code that is not compiled for AVX has another ABI, which GCC and Clang warn about.

// m = a && !(residual < tolerance), lane by lane.
template <int W>
inline void still_going(const typename lanes<W>::mask& a, const typename lanes<W>::real& residual,
                        typename lanes<W>::mask& m) {
  if constexpr (W == 1) {
    m = a && !(residual < newton_tolerance_squared);
  } else {
    m = a & ~(residual < newton_tolerance_squared);
  }
}
template <int W>
inline bool any(const typename lanes<W>::mask& m) {
  if constexpr (W == 1) {
    return m;
  } else {
    long long bits = 0;
    for (int i = 0; i < W; ++i)
      bits |= m[i];
    return bits != 0;
  }
}
template <int W>
inline void set_every_lane(typename lanes<W>::mask& m) {
  if constexpr (W == 1) {
    m = true;
  } else {
    m = typename lanes<W>::mask() == typename lanes<W>::mask();  // -1 in every lane
  }
}
// counts + 1 in the lanes where m, lane i of v.
template <int W>
inline void count_where(const typename lanes<W>::mask& m, typename lanes<W>::count& counts) {
  if constexpr (W == 1) {
    counts += m ? 1 : 0;
  } else {
    counts -= m;  // true is -1
  }
}
template <int W, class V>
inline auto lane(const V& v, int i) {
  if constexpr (W == 1) {
    (void)i;
    return v;
  } else {
    return v[i];
  }
}

// W points (x, y, x, y, ...) from `xy` into lanes, and back.
template <int W>
inline void load_points(const double* xy, typename lanes<W>::real& x, typename lanes<W>::real& y) {
  typedef typename lanes<W>::real real;
  if constexpr (W == 1) {
    x = xy[0];
    y = xy[1];
  } else {
    real a, b;
    std::memcpy(&a, xy, sizeof a);
    std::memcpy(&b, xy + W, sizeof b);
    if constexpr (W == 2) {
      x = __builtin_shufflevector(a, b, 0, 2);
      y = __builtin_shufflevector(a, b, 1, 3);
    } else {
      static_assert(W == 4, "lanes of 1, 2 or 4 points");
      x = __builtin_shufflevector(a, b, 0, 2, 4, 6);
      y = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    }
  }
}
template <int W>
inline void store_points(const typename lanes<W>::real& x, const typename lanes<W>::real& y,
                         double* xy) {
  typedef typename lanes<W>::real real;
  if constexpr (W == 1) {
    xy[0] = x;
    xy[1] = y;
  } else {
    real a, b;
    if constexpr (W == 2) {
      a = __builtin_shufflevector(x, y, 0, 2);
      b = __builtin_shufflevector(x, y, 1, 3);
    } else {
      a = __builtin_shufflevector(x, y, 0, 4, 1, 5);
      b = __builtin_shufflevector(x, y, 2, 6, 3, 7);
    }
    std::memcpy(xy, &a, sizeof a);
    std::memcpy(xy + W, &b, sizeof b);
  }
}

// The lens data, with 0.5 W + O, which the conversion back to unit coordinates starts from, formed
// once. The doubles enter every lane.
template <int W>
struct frame {
  typedef typename lanes<W>::real real;
  double width, height, offset_x, offset_y, radius, half_x, half_y;
  double products[10];
  double jacobian_step, jacobian_divisor;

  template <class VEC2>
  explicit frame(const setup<VEC2>& s)
      : width(s.width),
        height(s.height),
        offset_x(s.offset_x),
        offset_y(s.offset_y),
        radius(s.radius),
        half_x(0.5 * s.width + s.offset_x),
        half_y(0.5 * s.height + s.offset_y),
        jacobian_step(s.jacobian_step),
        jacobian_divisor(s.jacobian_divisor) {
    for (int i = 0; i < 10; ++i)
      products[i] = s.products[i];
  }

  void to_lens(const real& unit_x, const real& unit_y, real& lens_x, real& lens_y) const {
    lens_x = ((unit_x - 0.5) * width - offset_x) / radius;
    lens_y = ((unit_y - 0.5) * height - offset_y) / radius;
  }
  void to_unit(const real& lens_x, const real& lens_y, real& unit_x, real& unit_y) const {
    unit_x = (half_x + lens_x * radius) / width;
    unit_y = (half_y + lens_y * radius) / height;
  }
};

// Runs block(in, out) over `count` points, `block_points` at a time; a last, partial block runs on
// a padded copy (its free lanes repeat the block's first point) and only its own points are
// written. Each block reads all its points before it writes one, so out may be in itself.
template <int block_points, class Block>
inline void for_each_block(const double* in, double* out, std::size_t count, Block& block) {
  std::size_t i = 0;
  for (; i + block_points <= count; i += block_points)
    block(in + 2 * i, out + 2 * i, block_points);
  if (i == count) return;
  const int rest = static_cast<int>(count - i);
  double padded_in[2 * block_points];
  double padded_out[2 * block_points];
  for (int k = 0; k < block_points; ++k) {
    const int from = k < rest ? k : 0;
    padded_in[2 * k] = in[2 * (i + from)];
    padded_in[2 * k + 1] = in[2 * (i + from) + 1];
  }
  block(padded_in, padded_out, rest);
  std::memcpy(out + 2 * i, padded_out, sizeof(double) * 2 * rest);
}

template <int W, class VEC2>
inline void undistort_points(const setup<VEC2>& s, const double* unit_in, double* unit_out,
                             std::size_t count) {
  typedef typename lanes<W>::real real;
  const frame<W> f(s);
  auto block = [&f](const double* in, double* out, int) {
    real x, y, lens_x, lens_y, q_x, q_y;
    load_points<W>(in, x, y);
    f.to_lens(x, y, lens_x, lens_y);
    classic_simd::eval_lanes(lens_x, lens_y, f.products, q_x, q_y);
    f.to_unit(q_x, q_y, x, y);
    store_points<W>(x, y, out);
  };
  for_each_block<W>(unit_in, unit_out, count, block);
}

// The Jacobian (the generic central differences, step h, divisor 2h) and eval at p, for the step.
template <int W>
inline void jacobian_and_eval(const frame<W>& f,
                              const typename pair_lanes<typename lanes<W>::real>::pair& p,
                              newton_jacobian<pair_lanes<typename lanes<W>::real>>& jac,
                              typename pair_lanes<typename lanes<W>::real>::pair& e) {
  typedef typename lanes<W>::real real;
  const double h = f.jacobian_step;
  const double divisor = f.jacobian_divisor;
  const real below_x = p.x - h, below_y = p.y - h, above_x = p.x + h, above_y = p.y + h;
  real ax, ay, bx, by, cx, cy, dx, dy;
  classic_simd::eval_lanes(p.x, below_y, f.products, ax, ay);  // a = (x, y - h)
  classic_simd::eval_lanes(p.x, above_y, f.products, bx, by);  // b = (x, y + h)
  classic_simd::eval_lanes(below_x, p.y, f.products, cx, cy);  // c = (x - h, y)
  classic_simd::eval_lanes(above_x, p.y, f.products, dx, dy);  // d = (x + h, y)
  const real j00 = (dx - cx) / divisor, j01 = (bx - ax) / divisor;
  const real j10 = (dy - cy) / divisor, j11 = (by - ay) / divisor;
  jac.det_left = {j11, j10};
  jac.det_right = {j00, j01};
  jac.off_diagonal = {j01, j10};
  jac.diagonal = {j11, j00};
  classic_simd::eval_lanes(p.x, p.y, f.products, e.x, e.y);
}

// The plain distort over `count` points, K vectors of W points per block. Leaves in last_steps the
// step count of the last point's solve and in most_steps the largest of all (both untouched when
// count is 0).
template <int W, int K, class VEC2>
inline void distort_points(const setup<VEC2>& s, const double* unit_in, double* unit_out,
                           std::size_t count, int& last_steps, int& most_steps) {
  typedef typename lanes<W>::real real;
  typedef typename lanes<W>::mask mask;
  typedef pair_lanes<real> lanes2;
  const frame<W> f(s);
  int most = 0;
  int last = 0;
  auto block = [&](const double* in, double* out, int points) {
    typename lanes2::pair target[K], p[K];
    mask active[K];
    typename lanes<W>::count steps[K];
    for (int k = 0; k < K; ++k) {
      real x, y;
      load_points<W>(in + 2 * W * k, x, y);
      f.to_lens(x, y, target[k].x, target[k].y);
      double start_x[W], start_y[W];
      for (int i = 0; i < W; ++i) {
        const double* unit = in + 2 * (W * k + i);
        const int column = nearest_grid_index(unit[0], s.columns);
        const int row = nearest_grid_index(unit[1], s.rows);
        const VEC2& start = s.cells[row * s.columns + column].lens_point;
        start_x[i] = start.x;
        start_y[i] = start.y;
      }
      std::memcpy(&p[k].x, start_x, sizeof(real));
      std::memcpy(&p[k].y, start_y, sizeof(real));
      set_every_lane<W>(active[k]);
      steps[k] = typename lanes<W>::count();
    }
    // Each lane: while n < 20, step; leave after a step that started below the tolerance, else
    // count it. A lane that has left keeps its point and its count.
    for (int n = 0; n < newton_step_limit; ++n) {
      bool going = false;
      for (int k = 0; k < K; ++k) {
        if (!any<W>(active[k])) continue;
        newton_jacobian<lanes2> jac;
        typename lanes2::pair e;
        jacobian_and_eval<W>(f, p[k], jac, e);
        typename lanes2::pair moved = p[k];
        real residual;
        newton_step<lanes2>(jac, e, target[k], moved, residual);
        p[k].x = active[k] ? moved.x : p[k].x;
        p[k].y = active[k] ? moved.y : p[k].y;
        mask stays;
        still_going<W>(active[k], residual, stays);
        count_where<W>(stays, steps[k]);
        active[k] = stays;
        going = going || any<W>(stays);
      }
      if (!going) break;
    }
    for (int k = 0; k < K; ++k) {
      real x, y;
      f.to_unit(p[k].x, p[k].y, x, y);
      store_points<W>(x, y, out + 2 * W * k);
    }
    for (int i = 0; i < points; ++i) {
      const int n = static_cast<int>(lane<W>(steps[i / W], i % W));
      if (n > most) most = n;
      last = n;
    }
  };
  for_each_block<W * K>(unit_in, unit_out, count, block);
  if (count == 0) return;
  last_steps = last;
  most_steps = most;
}

}  // namespace classic_batch
}  // namespace brax

#endif  // LENS_MODEL_CLASSIC_ZEV_MIXED_BATCH_H
