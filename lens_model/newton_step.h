// One step of Newton's method for a map of the plane, written once for every form that solves with
// it: the generic solve in doubles, the classic model's solves in SIMD lanes of one point, and the
// batch solves in lanes of many points.
//
// At p, with J the Jacobian of eval and e = eval(p), towards eval(p) = target:
//   (dx, dy) = target - e,   det = J11 J00 - J10 J01,
//   p.x += (-J01 / det) dy + (J11 / det) dx,   p.y += (-J10 / det) dx + (J00 / det) dy.
// The step reports dy^2 + dx^2; the solve stops after the step where that sum is below 1e-16, which
// is the test sqrt(dy^2 + dx^2) < 1e-8 (sqrt and its rounding are monotonic, sqrt(1e-16) rounds to
// 1e-8 and sqrt of the double below 1e-16 to the double below 1e-8).
//
// The arithmetic is spelt out over a Lanes type, which holds a pair (x, y) in its `pair` and says
// how the lane operations are done: add, sub, mul, div of two pairs, negate, swap = (y, x),
// broadcast_x = (x, x), broadcast_y = (y, y), and sum_lanes(pair, sum&), which sets the sum to
// y + x. Every form performs the same IEEE operations on the same operands in the same order, so
// every form gives the same bits (a NaN's sign and payload aside, which the source does not fix:
// the compiler may swap the operands of + and *).
#ifndef LENS_MODEL_NEWTON_STEP_H
#define LENS_MODEL_NEWTON_STEP_H

namespace brax {

// The step's squared tolerance: 1e-16 on dy^2 + dx^2 (see above).
constexpr double newton_tolerance_squared = 1e-16;
constexpr int newton_step_limit = 20;

// The Jacobian at p as the step reads it, each pair in lane order (x, y).
template <class Lanes>
struct newton_jacobian {
  typename Lanes::pair det_left;      // (J11, J10)
  typename Lanes::pair det_right;     // (J00, J01)
  typename Lanes::pair off_diagonal;  // (J01, J10)
  typename Lanes::pair diagonal;      // (J11, J00)
};

// A pair as two plain values of type T: T = double for one point, or a vector of several points'
// x and y (see the batch forms).
template <class T>
struct pair_lanes {
  struct pair {
    T x, y;
  };
  typedef T sum;

  static pair make(T x, T y) { return pair{x, y}; }
  static pair add(const pair& a, const pair& b) { return pair{a.x + b.x, a.y + b.y}; }
  static pair sub(const pair& a, const pair& b) { return pair{a.x - b.x, a.y - b.y}; }
  static pair mul(const pair& a, const pair& b) { return pair{a.x * b.x, a.y * b.y}; }
  static pair div(const pair& a, const pair& b) { return pair{a.x / b.x, a.y / b.y}; }
  static pair negate(const pair& a) { return pair{-a.x, -a.y}; }
  static pair swap(const pair& a) { return pair{a.y, a.x}; }
  static pair broadcast_x(const pair& a) { return pair{a.x, a.x}; }
  static pair broadcast_y(const pair& a) { return pair{a.y, a.y}; }
  static void sum_lanes(const pair& a, T& sum) { sum = a.y + a.x; }
};

// The step in two parts, for a solve whose first step starts from a point it has met before: the
// part that depends on the Jacobian alone, -(J01, J10) / det, which multiplies (dy, dx), and
// (J11, J00) / det, which multiplies (dx, dy); and the move, which needs e and the target too.
// Together they are newton_step's operations on the same operands (newton_step writes them out in
// one piece again: split, the batch forms' vectors come out slower).
template <class Lanes>
struct newton_factors {
  typename Lanes::pair turned;    // (-J01 / det, -J10 / det)
  typename Lanes::pair straight;  // (J11 / det, J00 / det)
};

template <class Lanes>
inline void newton_factors_of(const newton_jacobian<Lanes>& jac, newton_factors<Lanes>& f) {
  typedef typename Lanes::pair pair;
  const pair products = Lanes::mul(jac.det_left, jac.det_right);  // (J11 J00, J10 J01)
  const pair det = Lanes::sub(Lanes::broadcast_x(products), Lanes::broadcast_y(products));
  f.turned = Lanes::div(Lanes::negate(jac.off_diagonal), det);
  f.straight = Lanes::div(jac.diagonal, det);
}

// The rest of the step, from e = eval(p) and the factors at p: moves p and sets `residual` to
// dy^2 + dx^2 of the residual it started from.
template <class Lanes>
inline void newton_move(const newton_factors<Lanes>& f, const typename Lanes::pair& e,
                        const typename Lanes::pair& target, typename Lanes::pair& p,
                        typename Lanes::sum& residual) {
  typedef typename Lanes::pair pair;
  const pair d = Lanes::sub(target, e);  // (dx, dy)
  const pair turned = Lanes::mul(f.turned, Lanes::swap(d));
  const pair straight = Lanes::mul(f.straight, d);
  p = Lanes::add(p, Lanes::add(turned, straight));
  Lanes::sum_lanes(Lanes::mul(d, d), residual);
}

// Moves p by one Newton step and sets `residual` to dy^2 + dx^2 of the residual it started from.
// (Vectors go by reference only: see classic_zev_mixed_batch.h.)
template <class Lanes>
inline void newton_step(const newton_jacobian<Lanes>& jac, const typename Lanes::pair& e,
                        const typename Lanes::pair& target, typename Lanes::pair& p,
                        typename Lanes::sum& residual) {
  typedef typename Lanes::pair pair;
  const pair d = Lanes::sub(target, e);                           // (dx, dy)
  const pair products = Lanes::mul(jac.det_left, jac.det_right);  // (J11 J00, J10 J01)
  const pair det = Lanes::sub(Lanes::broadcast_x(products), Lanes::broadcast_y(products));
  const pair turned = Lanes::mul(Lanes::div(Lanes::negate(jac.off_diagonal), det), Lanes::swap(d));
  const pair straight = Lanes::mul(Lanes::div(jac.diagonal, det), d);
  p = Lanes::add(p, Lanes::add(turned, straight));
  Lanes::sum_lanes(Lanes::mul(d, d), residual);
}

// The loop of the solves below: steps from p, the first `taken` steps already behind it.
template <class Lanes, class Evaluate>
inline typename Lanes::pair newton_solve_on(const Evaluate& evaluate,
                                            const typename Lanes::pair& target,
                                            typename Lanes::pair p, int taken, int& steps) {
  int n = taken;
  while (n < newton_step_limit) {
    newton_jacobian<Lanes> jac;
    typename Lanes::pair e;
    evaluate(p, jac, e);
    typename Lanes::sum residual;
    newton_step<Lanes>(jac, e, target, p, residual);
    if (residual < newton_tolerance_squared) break;
    ++n;
  }
  steps = n;
  return p;
}

// Newton's method from `start`: steps until one starts from a residual below the tolerance (that
// step stays applied) or newton_step_limit steps have been taken. `evaluate(p, jac, e)` gives the
// Jacobian and eval at p. `steps` is the number of steps that started at or above the tolerance:
// 0 when start already solves, newton_step_limit when the limit is reached. A singular Jacobian
// gives a non-finite step; no residual passes the test after it and the last iterate comes back.
template <class Lanes, class Evaluate>
inline typename Lanes::pair newton_solve_with(const Evaluate& evaluate,
                                              const typename Lanes::pair& target,
                                              typename Lanes::pair p, int& steps) {
  return newton_solve_on<Lanes>(evaluate, target, p, 0, steps);
}

// The same solve from a start whose eval and factors are already known (they depend on the start
// alone, not on the target): its first step is taken from them, the others as above.
template <class Lanes, class Evaluate>
inline typename Lanes::pair newton_solve_from_known(const Evaluate& evaluate,
                                                    const typename Lanes::pair& target,
                                                    typename Lanes::pair p,
                                                    const newton_factors<Lanes>& factors,
                                                    const typename Lanes::pair& e, int& steps) {
  typename Lanes::sum residual;
  newton_move<Lanes>(factors, e, target, p, residual);
  if (residual < newton_tolerance_squared) {
    steps = 0;
    return p;
  }
  return newton_solve_on<Lanes>(evaluate, target, p, 1, steps);
}

}  // namespace brax

#endif  // LENS_MODEL_NEWTON_STEP_H
