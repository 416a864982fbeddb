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
#include <utility>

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

// Lanes of W points: `real` holds one coordinate of each. Flags and counts per lane are kept in
// `real` too (1 or 0, and whole numbers), so that every lane operation stays in the floating-point
// instructions that AVX has at 256 bits.
template <int W>
struct lanes;
template <>
struct lanes<1> {
  typedef double real;
};
#if defined(BRAX_CLASSIC_BATCH_LANES)
template <int W>
struct lanes {
  typedef double real __attribute__((vector_size(8 * W)));
};
#endif

// Vectors go by reference only, here and in what the lanes call: a 256-bit vector passed by value
// from code that is not compiled for AVX has another ABI, which GCC and Clang warn about.

// Whether any lane of a flag is set.
template <int W>
inline bool any(const typename lanes<W>::real& flag) {
  if constexpr (W == 1) {
    return flag != 0.0;
  } else {
    bool set = false;
    for (int i = 0; i < W; ++i)
      set = set || flag[i] != 0.0;
    return set;
  }
}
// Lane i of v.
template <int W, class V>
inline auto lane(const V& v, int i) {
  if constexpr (W == 1) {
    (void)i;
    return v;
  } else {
    return v[i];
  }
}

// (x0, y0, x1, y1, ...) in a, b to x = (x0, x1, ...), y = (y0, y1, ...), and back.
template <class V, std::size_t... I>
inline void deinterleave(const V& a, const V& b, V& x, V& y, std::index_sequence<I...>) {
  x = __builtin_shufflevector(a, b, (2 * I)...);
  y = __builtin_shufflevector(a, b, (2 * I + 1)...);
}
template <class V, std::size_t... I>
inline void interleave(const V& x, const V& y, V& a, V& b, std::index_sequence<I...>) {
  constexpr std::size_t w = sizeof...(I);
  a = __builtin_shufflevector(x, y, (I / 2 + (I % 2) * w)...);
  b = __builtin_shufflevector(x, y, ((I + w) / 2 + ((I + w) % 2) * w)...);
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
    deinterleave(a, b, x, y, std::make_index_sequence<W>());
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
    interleave(x, y, a, b, std::make_index_sequence<W>());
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

  template <class T>
  void to_lens(const T& unit_x, const T& unit_y, T& lens_x, T& lens_y) const {
    lens_x = ((unit_x - 0.5) * width - offset_x) / radius;
    lens_y = ((unit_y - 0.5) * height - offset_y) / radius;
  }
  template <class T>
  void to_unit(const T& lens_x, const T& lens_y, T& unit_x, T& unit_y) const {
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
template <class T>
inline void jacobian_and_eval(const double (&products)[10], double h, double divisor,
                              const typename pair_lanes<T>::pair& p,
                              newton_jacobian<pair_lanes<T>>& jac,
                              typename pair_lanes<T>::pair& e) {
  const T below_x = p.x - h, below_y = p.y - h, above_x = p.x + h, above_y = p.y + h;
  T ax, ay, bx, by, cx, cy, dx, dy;
  classic_simd::eval_lanes(p.x, below_y, products, ax, ay);  // a = (x, y - h)
  classic_simd::eval_lanes(p.x, above_y, products, bx, by);  // b = (x, y + h)
  classic_simd::eval_lanes(below_x, p.y, products, cx, cy);  // c = (x - h, y)
  classic_simd::eval_lanes(above_x, p.y, products, dx, dy);  // d = (x + h, y)
  const T j00 = (dx - cx) / divisor, j01 = (bx - ax) / divisor;
  const T j10 = (dy - cy) / divisor, j11 = (by - ay) / divisor;
  jac.det_left = {j11, j10};
  jac.det_right = {j00, j01};
  jac.off_diagonal = {j01, j10};
  jac.diagonal = {j11, j00};
  classic_simd::eval_lanes(p.x, p.y, products, e.x, e.y);
}

// The plain distort over `count` points, K vectors of W points per block. Leaves in last_steps the
// step count of the last point's solve and in most_steps the largest of all (both untouched when
// count is 0).
template <int W, int K, class VEC2>
inline void distort_points(const setup<VEC2>& s, const double* unit_in, double* unit_out,
                           std::size_t count, int& last_steps, int& most_steps) {
  typedef typename lanes<W>::real real;
  typedef pair_lanes<real> lanes2;
  const frame<W> f(s);
  int most = 0;
  int last = 0;
  auto block = [&](const double* in, double* out, int points) {
    typename lanes2::pair target[K], p[K];
    real active[K];  // 1 while the lane's solve goes on, then 0
    real steps[K];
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
      active[k] = real() + 1.0;
      steps[k] = real();
    }
    // Each lane: while n < 20, step; leave after a step that started below the tolerance, else
    // count it. A lane that has left keeps its point and its count.
    for (int n = 0; n < newton_step_limit; ++n) {
      bool going = false;
      for (int k = 0; k < K; ++k) {
        if (!any<W>(active[k])) continue;
        newton_jacobian<lanes2> jac;
        typename lanes2::pair e;
        jacobian_and_eval<real>(f.products, f.jacobian_step, f.jacobian_divisor, p[k], jac, e);
        typename lanes2::pair moved = p[k];
        real residual;
        newton_step<lanes2>(jac, e, target[k], moved, residual);
        p[k].x = active[k] != 0.0 ? moved.x : p[k].x;
        p[k].y = active[k] != 0.0 ? moved.y : p[k].y;
        // A lane whose step started below the tolerance leaves; the others count the step.
        active[k] = residual < newton_tolerance_squared ? real() : active[k];
        steps[k] = steps[k] + active[k];
        going = going || any<W>(active[k]);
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
