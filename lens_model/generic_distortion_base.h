// What any distortion model needs around its polynomial: the numerical Jacobian, the two inverses,
// their tolerances, limits and statistics, and the parameter-derivative hook.
//
// A model maps a point in distorted lens coordinates to its undistorted position (eval). Every
// operation is written in a fixed order of floating-point operations; results are bit-exact as
// long as the build does not contract a*b+c into fused multiply-adds.
//
// Concurrency: once the coefficients are set, eval, jacobian and both map_inverse forms may run on
// one object from several threads at once. Each inversion counts its steps in a local and writes
// the statistics at its end, with relaxed atomics: they are diagnostics, ordered with nothing, and
// under concurrent inversions they hold the values of some recent inversion.
#ifndef LENS_MODEL_GENERIC_DISTORTION_BASE_H
#define LENS_MODEL_GENERIC_DISTORTION_BASE_H

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "lens_model/newton_step.h"

namespace brax {

// VEC2: point type with public x, y and a (x, y) constructor. MAT2: 2x2 matrix with m(i, j) access,
// element (i, j) = d out_i / d in_j. N: number of model parameters.
template <class VEC2, class MAT2, int N>
class generic_distortion_base {
 public:
  // The two names std::unary_function<VEC2, VEC2> used to provide, before C++17 removed it.
  typedef VEC2 argument_type;
  typedef VEC2 result_type;

  // Convergence tolerance of the fixed-point inverse (not used by the Newton form).
  double epsilon = 1e-6;
  // Most checked steps of the fixed-point inverse, then unchecked steps added after them.
  int max_iterations = 20;
  int extra_iterations = 2;

 private:
  // A number no other model object of this module has had, never 0: addresses are reused, these
  // are not. Every inversion reads it (record_iterations), so it sits before the statistics, on
  // the first cache line, which nothing writes while mappings run.
  const unsigned long long serial_ = new_serial();

 public:
  // Statistics; they start at 0. iteration_count: steps counted by the most recent inversion.
  // max_iteration_count: largest iteration_count any inversion of this object ended with.
  // last_residual: residual of the last checked step of the most recent fixed-point inversion.
  //
  // Inversions run on every worker thread at once, so the statistics sit on a cache line of their
  // own (the coefficients that every eval reads start on the next one); see record_iterations for
  // how their stores are kept rare.
  alignas(64) mutable std::atomic<int> iteration_count{0};
  mutable std::atomic<int> max_iteration_count{0};
  mutable std::atomic<double> last_residual{0.0};

  // Newton's method: fixed limits, independent of epsilon and max_iterations.
  static constexpr int newton_max_iterations = newton_step_limit;
  static constexpr double newton_tolerance = 1e-8;
  // Central differences of the Jacobian: step h and divisor 2h.
  static constexpr double jacobian_step = 1e-4;
  static constexpr double jacobian_divisor = 2e-4;

  generic_distortion_base() = default;
  generic_distortion_base(const generic_distortion_base&) = delete;
  generic_distortion_base& operator=(const generic_distortion_base&) = delete;
  virtual ~generic_distortion_base() {}

  // Coefficient i, 0 <= i < N (not checked).
  virtual double get_coeff(int i) const = 0;
  // Stores coefficient i, 0 <= i < N (not checked); invalidates what the model derives from it.
  virtual void set_coeff(int i, double value) = 0;
  // Undistorted position of the distorted lens point p.
  virtual VEC2 eval(const VEC2& p) const = 0;

  // Derivative of eval at p by central differences:
  //   a = eval(x, y - h), b = eval(x, y + h), c = eval(x - h, y), d = eval(x + h, y), evaluated
  //   in this order; J(0,0) = (d.x - c.x) / 2h, J(0,1) = (b.x - a.x) / 2h,
  //   J(1,0) = (d.y - c.y) / 2h, J(1,1) = (b.y - a.y) / 2h.
  virtual MAT2 jacobian(const VEC2& p) const {
    const double h = jacobian_step;
    const VEC2 a = eval(VEC2(p.x, p.y - h));
    const VEC2 b = eval(VEC2(p.x, p.y + h));
    const VEC2 c = eval(VEC2(p.x - h, p.y));
    const VEC2 d = eval(VEC2(p.x + h, p.y));
    MAT2 jac;
    jac(0, 0) = (d.x - c.x) / jacobian_divisor;
    jac(0, 1) = (b.x - a.x) / jacobian_divisor;
    jac(1, 0) = (d.y - c.y) / jacobian_divisor;
    jac(1, 1) = (b.y - a.y) / jacobian_divisor;
    return jac;
  }

  // Derivatives of eval by the N parameters at p; not available for this family of models. Writes
  // one line to standard output (flushed) and leaves the array untouched. Through C stdio rather
  // than std::cout: <iostream> would give every module that includes this header a static
  // initialiser that runs at load.
  virtual void derive(double* derivatives, int n, const VEC2& p) const {
    (void)derivatives;
    (void)n;
    (void)p;
    std::fputs("brax::generic_distortion_base::derive: not implemented\n", stdout);
    std::fflush(stdout);
  }

  // Fixed-point inverse: the distorted position p with eval(p) = q within epsilon.
  //   p = q - (eval(q) - q); then up to max_iterations checked steps p = (p + q) - eval(p), each
  //   counted, its residual |eval(p) - q| taken at the point before the step, leaving once it is
  //   below epsilon (the step that ends the loop is still applied); then extra_iterations
  //   unchecked steps. A residual that never falls below epsilon just returns the last point.
  virtual VEC2 map_inverse(const VEC2& q) const {
    const VEC2 e0 = eval(q);
    VEC2 p(q.x - (e0.x - q.x), q.y - (e0.y - q.y));
    int k = 0;
    double r = 0.0;
    for (int i = 0; i < max_iterations; ++i) {
      const VEC2 e = eval(p);
      p = VEC2((p.x + q.x) - e.x, (p.y + q.y) - e.y);
      ++k;
      r = std::sqrt((e.y - q.y) * (e.y - q.y) + (e.x - q.x) * (e.x - q.x));
      if (r < epsilon) break;
    }
    for (int i = 0; i < extra_iterations; ++i) {
      const VEC2 e = eval(p);
      p = VEC2((p.x + q.x) - e.x, (p.y + q.y) - e.y);
    }
    record_iterations(k);
    // With max_iterations <= 0 no step was checked; the previous residual then stays.
    if (k > 0) last_residual.store(r, std::memory_order_relaxed);
    return p;
  }

  // Newton's method from `start`: the distorted position p with eval(p) = q.
  //   Each step: J = jacobian(p), e = eval(p), (dx, dy) = q - e, det = J11 J00 - J10 J01,
  //   p += J^-1 (dx, dy) written out as
  //     p.x += (-J01 / det) dy + (J11 / det) dx,   p.y += (-J10 / det) dx + (J00 / det) dy.
  //   The loop leaves after the step whose starting residual sqrt(dy^2 + dx^2) is below 1e-8 (that
  //   step stays applied); iteration_count is the number of steps that started at or above it: 0
  //   when start already solves, 20 when the limit is reached. A singular J gives a non-finite
  //   step, the residual never passes the test again and the last iterate is returned.
  // Not virtual itself: a model may only replace how the steps are computed (newton_solve), never
  // what they compute.
  VEC2 map_inverse(const VEC2& q, const VEC2& start) const { return newton_solve(q, start); }

  // The steps of map_inverse(q, start) through the virtual jacobian and eval, in doubles. A model
  // that can evaluate them faster overrides this with the same operations in the same order, bit
  // for bit (newton_step.h holds the step that every form shares).
  virtual VEC2 newton_solve(const VEC2& q, const VEC2& start) const {
    typedef pair_lanes<double> lanes;
    const auto evaluate = [this](const lanes::pair& p, newton_jacobian<lanes>& jac,
                                 lanes::pair& e) {
      const MAT2 j = jacobian(VEC2(p.x, p.y));
      const VEC2 at = eval(VEC2(p.x, p.y));
      jac.det_left = lanes::make(j(1, 1), j(1, 0));
      jac.det_right = lanes::make(j(0, 0), j(0, 1));
      jac.off_diagonal = lanes::make(j(0, 1), j(1, 0));
      jac.diagonal = lanes::make(j(1, 1), j(0, 0));
      e = lanes::make(at.x, at.y);
    };
    int n = 0;
    const lanes::pair p =
        newton_solve_with<lanes>(evaluate, lanes::make(q.x, q.y), lanes::make(start.x, start.y), n);
    record_iterations(n);
    return VEC2(p.x, p.y);
  }

 protected:
  // Stores the count of an inversion that just ended, and raises the maximum (compare-and-swap)
  // when it is a new one.
  //
  // A store to the shared statistics takes their cache line away from every other core, and then
  // even a load of them costs each of those cores a miss. So each thread keeps, per object it last
  // recorded into, the count it last saw the object hold and the largest maximum it has seen, and
  // goes to the shared statistics only when a count differs from the one or exceeds the other:
  // neighbouring pixels mostly end with the same count, so nearly every call stays on this thread.
  // One thread alone therefore always leaves its latest count, exactly as storing every time
  // would; threads working on one object at once leave the count of some recent inversion of one
  // of them. The maximum only rises, so a count at most one the thread has seen needs nothing.
  void record_iterations(int count) const {
    struct last_seen {
      unsigned long long object;
      int count;
      int most;
    };
    static thread_local last_seen seen{0, 0, 0};
    if (seen.object != serial_) {
      seen.object = serial_;
      seen.count = iteration_count.load(std::memory_order_relaxed);
      seen.most = max_iteration_count.load(std::memory_order_relaxed);
    }
    if (seen.count != count) {
      if (iteration_count.load(std::memory_order_relaxed) != count)
        iteration_count.store(count, std::memory_order_relaxed);
      seen.count = count;
    }
    if (count > seen.most) {
      int most = max_iteration_count.load(std::memory_order_relaxed);
      while (count > most &&
             !max_iteration_count.compare_exchange_weak(most, count, std::memory_order_relaxed)) {
      }
      seen.most = count > most ? count : most;
    }
  }

 private:
  static unsigned long long new_serial() {
    static std::atomic<unsigned long long> issued{0};
    return issued.fetch_add(1, std::memory_order_relaxed) + 1;
  }
};

}  // namespace brax

#endif  // LENS_MODEL_GENERIC_DISTORTION_BASE_H
