// The classic mixed distortion model and the generic inverses, in lens coordinates.
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using brax::mat2d;
using brax::vec2d;
using lens_test::classic_model;
using lens_test::generic_model;
using lens_test::same_bits;
using lens_test::same_result;

void set_all(classic_model& model, const double (&c)[5]) {
  for (int i = 0; i < 5; ++i)
    model.set_coeff(i, c[i]);
}

TEST(SameBits, TellsApartWhatEqualityWouldMerge) {
  EXPECT_TRUE(same_bits(0.1, 0.1));
  EXPECT_FALSE(same_bits(0.0, -0.0));
  EXPECT_FALSE(same_bits(1.0, std::nextafter(1.0, 2.0)));
}

TEST(SameResult, MergesOnlyNaNs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(same_result(nan, -nan));
  EXPECT_TRUE(same_result(0.25, 0.25));
  EXPECT_FALSE(same_result(0.0, -0.0));
  EXPECT_FALSE(same_result(nan, 1.0));
  EXPECT_FALSE(same_result(std::numeric_limits<double>::infinity(), nan));
  EXPECT_FALSE(same_result(1.0, std::nextafter(1.0, 2.0)));
}

// Values with short decimal results: each is the formula worked by hand, and the double sums are
// exact or round to the decimal literal (1 + 0.1 == 1.1, 1 + 0.05 == 1.05 in binary64).
struct simple_eval_case {
  const char* what;
  double c[5];
  vec2d p;
  vec2d expected;
};

TEST(ClassicEval, HandWorkedValues) {
  const simple_eval_case cases[] = {
      {"distortion on x axis", {0.1, 1.0, 0, 0, 0}, {1, 0}, {1.1, 0}},
      {"distortion on y axis", {0.1, 1.0, 0, 0, 0}, {0, 1}, {0, 1.1}},
      {"squeeze divides x correction", {0.1, 2.0, 0, 0, 0}, {1, 0}, {1.05, 0}},
      {"squeeze leaves y alone", {0.1, 2.0, 0, 0, 0}, {0, 1}, {0, 1.1}},
      {"curvature x acts through y^2", {0, 1.0, 0.2, 0, 0}, {1, 1}, {1.2, 1}},
      {"curvature x: x axis fixed", {0, 1.0, 0.2, 0, 0}, {1, 0}, {1, 0}},
      {"curvature x: y axis fixed", {0, 1.0, 0.2, 0, 0}, {0, 1}, {0, 1}},
      {"curvature y acts through x^2", {0, 1.0, 0, 0.25, 0}, {1, 1}, {1, 1.25}},
      {"quartic at (1,1): 1 + 0.5 * 4", {0, 1.0, 0, 0, 0.5}, {1, 1}, {3, 3}},
      {"quartic on x axis", {0, 1.0, 0, 0, 0.5}, {1, 0}, {1.5, 0}},
      {"identity", {0, 1.0, 0, 0, 0}, {0.37, -0.81}, {0.37, -0.81}},
  };
  for (const simple_eval_case& k : cases) {
    classic_model model;
    set_all(model, k.c);
    const vec2d r = model.eval(k.p);
    EXPECT_TRUE(same_bits(r.x, k.expected.x)) << k.what << ": x = " << r.x;
    EXPECT_TRUE(same_bits(r.y, k.expected.y)) << k.what << ": y = " << r.y;
  }
}

// Results fixed to the last bit. Expected values were evaluated separately in binary64 from the
// expanded polynomial, the factors summed left to right:
//   x' = x (1 + d0 x2 + d1 y2 + d4 x2^2 + d5 x2 y2 + d6 y2^2), y' likewise with d2, d3, d7, d8, d9.
// Most of these points give different bits under the closed form x (1 + (c0 r^2 + ...) / c1) or
// under a reversed sum, so an operand-order fault shows.
struct exact_eval_case {
  double c[5];
  vec2d p;
  double x, y;
};

TEST(ClassicEval, ExactBitsOfTheExpandedPolynomial) {
  const exact_eval_case cases[] = {
      {{0.1, 1.2, 0.05, -0.03, 0.02}, {0.3, -0.7}, 0x1.4a0ad8a11665bp-2, -0x1.7ca17e6a692a6p-1},
      {{0.1, 1.2, 0.05, -0.03, 0.02}, {-0.61, 0.45}, -0x1.4ba0f542b5a5dp-1, 0x1.e52d2c76bf18cp-2},
      {{0.1, 1.2, 0.05, -0.03, 0.02}, {0.83, 0.59}, 0x1.db76bb6ee7a58p-1, 0x1.4da8d8cade956p-1},
      {{0.1, 1.2, 0.05, -0.03, 0.02}, {-1.1, -0.35}, -0x1.42a3d35eb7459p+0, -0x1.95dfc2de3681bp-2},
      {{-0.37, 0.3, 0.41, -0.22, 0.13}, {0.3, -0.7}, 0x1.51f3e89a88acdp-2, -0x1.221088e43fb01p-1},
      {{-0.37, 0.3, 0.41, -0.22, 0.13}, {-0.61, 0.45}, -0x1.bc362da798b6cp-2, 0x1.58e3a2c728bfbp-2},
      {{-0.37, 0.3, 0.41, -0.22, 0.13}, {0.83, 0.59}, 0x1.19a5da642e9d3p-1, 0x1.6d3eb269e073ap-2},
      {{-0.37, 0.3, 0.41, -0.22, 0.13},
       {-1.1, -0.35},
       -0x1.4a7e93cb6b147p-2,
       -0x1.520a7bef64a74p-3},
      {{0.23, 3.7, -0.45, 0.31, -0.29}, {0.3, -0.7}, 0x1.23de5a087e769p-2, -0x1.7d3eefffd7bc1p-1},
      {{0.23, 3.7, -0.45, 0.31, -0.29}, {-0.61, 0.45}, -0x1.33b3939e5e25cp-1, 0x1.095da2557d7c8p-1},
      {{0.23, 3.7, -0.45, 0.31, -0.29}, {0.83, 0.59}, 0x1.8e8b6362ac2c5p-1, 0x1.586f6bc0ead7bp-1},
      {{0.23, 3.7, -0.45, 0.31, -0.29},
       {-1.1, -0.35},
       -0x1.058a74f5358a7p+0,
       -0x1.a221dc288a62cp-2},
  };
  for (const exact_eval_case& k : cases) {
    classic_model model;
    set_all(model, k.c);
    const vec2d r = model.eval(k.p);
    EXPECT_TRUE(same_bits(r.x, k.x)) << "c0 " << k.c[0] << " at (" << k.p.x << ", " << k.p.y
                                     << "): x " << std::hexfloat << r.x << std::defaultfloat;
    EXPECT_TRUE(same_bits(r.y, k.y)) << "c0 " << k.c[0] << " at (" << k.p.x << ", " << k.p.y
                                     << "): y " << std::hexfloat << r.y << std::defaultfloat;
  }
}

TEST(ClassicEval, DerivedCacheHoldsTheTabledProducts) {
  classic_model model;
  set_all(model, {0.1, 1.2, 0.05, -0.03, 0.02});
  model.eval(vec2d(0.2, 0.3));
  ASSERT_TRUE(model.derived_valid.load());
  const double expected[10] = {0.1 / 1.2,  (0.1 + 0.05) / 1.2, 0.1 + -0.03, 0.1,  0.02 / 1.2,
                               0.04 / 1.2, 0.02 / 1.2,         0.02,        0.04, 0.02};
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(same_bits(model.derived[i].load(), expected[i])) << i;
}

TEST(ClassicEval, SetCoeffRefreshesTheCache) {
  classic_model model;
  EXPECT_FALSE(model.derived_valid.load());
  EXPECT_EQ(model.eval(vec2d(1, 0)).x, 1.0);
  EXPECT_TRUE(model.derived_valid.load());

  model.set_coeff(0, 0.1);
  EXPECT_FALSE(model.derived_valid.load());
  EXPECT_EQ(model.eval(vec2d(1, 0)).x, 1.1);

  // An equal value still invalidates, and the refresh really recomputes: a stale entry planted in
  // the cache must not survive it.
  model.derived[0].store(42.0);
  model.set_coeff(0, 0.1);
  EXPECT_FALSE(model.derived_valid.load());
  EXPECT_EQ(model.eval(vec2d(1, 0)).x, 1.1);
  EXPECT_EQ(model.get_coeff(0), 0.1);
}

TEST(ClassicEval, ZeroSqueezeMakesOnlyXNonFinite) {
  classic_model model;
  model.set_coeff(1, 0.0);
  const vec2d r = model.eval(vec2d(0.5, 0.5));
  EXPECT_FALSE(std::isfinite(r.x));
  EXPECT_EQ(r.y, 0.5);
}

// d/dx and d/dy of the expanded polynomial, by hand:
//   dx'/dx = 1 + 3 d0 x^2 + d1 y^2 + 5 d4 x^4 + 3 d5 x^2 y^2 + d6 y^4
//   dx'/dy = x (2 d1 y + 2 d5 x^2 y + 4 d6 y^3)
//   dy'/dx = y (2 d2 x + 4 d7 x^3 + 2 d8 x y^2)
//   dy'/dy = 1 + d2 x^2 + 3 d3 y^2 + d7 x^4 + 3 d8 x^2 y^2 + 5 d9 y^4
TEST(ClassicJacobian, MatchesTheAnalyticDerivative) {
  // Central differences with h = 1e-4 err by about h^2 times the third derivative.
  const double tolerance = 1e-6;
  classic_model model;
  const double c[5] = {0.1, 1.2, 0.3, -0.2, 0.05};
  set_all(model, c);
  const double d0 = c[0] / c[1], d1 = (c[0] + c[2]) / c[1], d2 = c[0] + c[3], d3 = c[0];
  const double d4 = c[4] / c[1], d5 = 2 * c[4] / c[1], d6 = c[4] / c[1], d7 = c[4], d8 = 2 * c[4],
               d9 = c[4];
  const vec2d points[] = {{0.3, -0.7}, {-0.9, 0.2}, {0.55, 0.6}};
  for (const vec2d& p : points) {
    const double x = p.x, y = p.y;
    const mat2d j = model.jacobian(p);
    EXPECT_NEAR(j(0, 0),
                1 + 3 * d0 * x * x + d1 * y * y + 5 * d4 * std::pow(x, 4) + 3 * d5 * x * x * y * y +
                    d6 * std::pow(y, 4),
                tolerance);
    EXPECT_NEAR(j(0, 1), x * (2 * d1 * y + 2 * d5 * x * x * y + 4 * d6 * std::pow(y, 3)),
                tolerance);
    EXPECT_NEAR(j(1, 0), y * (2 * d2 * x + 4 * d7 * std::pow(x, 3) + 2 * d8 * x * y * y),
                tolerance);
    EXPECT_NEAR(j(1, 1),
                1 + d2 * x * x + 3 * d3 * y * y + d7 * std::pow(x, 4) + 3 * d8 * x * x * y * y +
                    5 * d9 * std::pow(y, 4),
                tolerance);
  }
}

TEST(ClassicJacobian, IdentityModelGivesTheIdentityMatrix) {
  // (x + h) - (x - h) rounds by about one ulp of x, divided by 2e-4.
  const double tolerance = 1e-11;
  classic_model model;
  for (const vec2d& p : {vec2d(0, 0), vec2d(0.4, -0.3), vec2d(-1.2, 0.9)}) {
    const mat2d j = model.jacobian(p);
    EXPECT_NEAR(j(0, 0), 1.0, tolerance);
    EXPECT_EQ(j(0, 1), 0.0);
    EXPECT_EQ(j(1, 0), 0.0);
    EXPECT_NEAR(j(1, 1), 1.0, tolerance);
  }
}

// The side-by-side (SSE2) evaluations must be the scalar formulas to the bit, on any coefficients
// and any point, special values included: eval against eval_scalar, jacobian against the generic
// four-evaluation formula, and the classic Newton steps against the generic ones (the same bits,
// or NaN where the generic steps give NaN: see same_result).
class SimdMatchesScalar : public ::testing::Test {
 protected:
  struct sample {
    double c[5];
    std::vector<vec2d> points;
  };

  static std::vector<sample> samples() {
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> coefficient(-0.5, 0.5);
    std::uniform_real_distribution<double> squeeze(0.25, 4.0);
    std::uniform_real_distribution<double> coordinate(-1.5, 1.5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {0.0, -0.0, 1e-300, 1e-4, -1e-4, 1e150, -1e150, inf, -nan};
    std::vector<sample> all(50);
    for (sample& s : all) {
      s.c[0] = coefficient(rng);
      s.c[1] = squeeze(rng);
      for (int i = 2; i < 5; ++i)
        s.c[i] = coefficient(rng);
      for (int i = 0; i < 400; ++i)
        s.points.emplace_back(coordinate(rng), coordinate(rng));
      for (double a : specials) {
        for (double b : specials)
          s.points.emplace_back(a, b);
      }
    }
    return all;
  }

  // Calls check(model, p, q, start) for every sample's model and point p, with q = model.eval(p),
  // from each start: near p (nudged by a normal of deviation 0.05 drawn from `rng`), at q, and with
  // `from_solution` at p itself. Stops at the first fatal failure.
  template <class Check>
  static void for_each_newton_start(std::mt19937_64& rng, bool from_solution, Check check) {
    std::normal_distribution<double> nudge(0.0, 0.05);
    for (const sample& s : samples()) {
      classic_model model;
      set_all(model, s.c);
      for (const vec2d& p : s.points) {
        const vec2d q = model.eval(p);
        const vec2d starts[] = {vec2d(p.x + nudge(rng), p.y + nudge(rng)), q, p};
        for (int i = 0; i < (from_solution ? 3 : 2); ++i) {
          check(model, p, q, starts[i]);
          if (HasFatalFailure()) return;
        }
      }
    }
  }

  static ::testing::AssertionResult same_point(const vec2d& a, const vec2d& b) {
    if (same_bits(a.x, b.x) && same_bits(a.y, b.y)) return ::testing::AssertionSuccess();
    return differ(a, b);
  }
  static ::testing::AssertionResult same_solution(const vec2d& a, const vec2d& b) {
    if (same_result(a.x, b.x) && same_result(a.y, b.y)) return ::testing::AssertionSuccess();
    return differ(a, b);
  }
  static ::testing::AssertionResult differ(const vec2d& a, const vec2d& b) {
    std::ostringstream text;
    text << std::hexfloat << "(" << a.x << ", " << a.y << ") vs (" << b.x << ", " << b.y << ")";
    return ::testing::AssertionFailure() << text.str();
  }
};

TEST_F(SimdMatchesScalar, Eval) {
  for (const sample& s : samples()) {
    classic_model model;
    set_all(model, s.c);
    model.eval(vec2d(0, 0));  // eval_scalar reads the cache eval fills
    double d[10];
    model.copy_products(d);
    for (const vec2d& p : s.points) {
      const vec2d scalar = model.eval_scalar(p);
      ASSERT_TRUE(same_point(model.eval(p), scalar)) << p.x << ", " << p.y;
      // The form for many points at once (here one, in doubles; the batch tests run it in vectors).
      vec2d lanes;
      brax::classic_simd::eval_lanes(p.x, p.y, d, lanes.x, lanes.y);
      ASSERT_TRUE(same_point(lanes, scalar)) << "eval_lanes " << p.x << ", " << p.y;
    }
  }
}

TEST_F(SimdMatchesScalar, Jacobian) {
  for (const sample& s : samples()) {
    classic_model model;
    set_all(model, s.c);
    for (const vec2d& p : s.points) {
      const mat2d fast = model.jacobian(p);
      const mat2d scalar = model.generic_model::jacobian(p);
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
          ASSERT_TRUE(same_bits(fast(i, j), scalar(i, j)))
              << "(" << p.x << ", " << p.y << ") element " << i << j << ": " << std::hexfloat
              << fast(i, j) << " vs " << scalar(i, j);
        }
      }
    }
  }
}

TEST_F(SimdMatchesScalar, NewtonSteps) {
  std::mt19937_64 rng(99);
  // Starts near a solution, as the grid provides, and far from it.
  for_each_newton_start(
      rng, false, [](classic_model& model, const vec2d& p, const vec2d& q, const vec2d& start) {
        const vec2d fast = model.map_inverse(q, start);
        const int fast_count = model.iteration_count.load();
        const vec2d scalar = model.generic_model::newton_solve(q, start);
        ASSERT_TRUE(same_solution(fast, scalar)) << p.x << ", " << p.y;
        ASSERT_EQ(fast_count, model.iteration_count.load());
      });
}

#if defined(__SSE2__)
// newton_solve runs one of its forms, by what the processor offers; each form this processor can
// run is held here to the generic steps, also where the dispatch would not choose it.
TEST_F(SimdMatchesScalar, NewtonStepsOfEveryForm) {
  typedef vec2d (classic_model::*solve)(const vec2d&, const vec2d&) const;
  struct form {
    const char* name;
    solve run;
    bool available;
  };
  const form forms[] = {
    {"sse2", &classic_model::newton_solve_sse2, true},
#if defined(BRAX_CLASSIC_NEWTON_AVX)
    {"avx", &classic_model::newton_solve_avx, __builtin_cpu_supports("avx") != 0},
#endif
  };
  std::mt19937_64 rng(7);
  for (const form& f : forms) {
    if (!f.available) {
      std::printf("%s form not run: the processor lacks it\n", f.name);
      continue;
    }
    // Near the solution, at the target (farther than any grid start), and at the solution itself,
    // where the first residual passes the test; the huge special coordinates overflow to inf and
    // NaN, whose bits must agree too.
    for_each_newton_start(
        rng, true, [&f](classic_model& model, const vec2d& p, const vec2d& q, const vec2d& start) {
          const vec2d fast = (model.*f.run)(q, start);
          const int fast_count = model.iteration_count.load();
          const vec2d scalar = model.generic_model::newton_solve(q, start);
          ASSERT_TRUE(same_solution(fast, scalar)) << f.name << " at " << p.x << ", " << p.y;
          ASSERT_EQ(fast_count, model.iteration_count.load()) << f.name;
        });
    if (HasFatalFailure()) return;
  }
}
// The solves that take their first step from what first_step_at kept of the start (the grid keeps
// it per cell) are the generic steps from that start, with the same count, in every form this
// processor can run; among the starts is the solution itself, where that kept step is the only one.
TEST_F(SimdMatchesScalar, NewtonFromAKeptFirstStepOfEveryForm) {
  typedef __m128d (classic_model::*solve)(__m128d, __m128d, const classic_model::step_factors&,
                                          __m128d, const brax::classic_simd::newton_table&) const;
  struct form {
    const char* name;
    solve run;
    bool available;
  };
  const form forms[] = {
    {"dispatched", &classic_model::newton_solve_known, true},
    {"sse2", &classic_model::newton_solve_known_sse2, true},
#if defined(BRAX_CLASSIC_NEWTON_AVX)
    {"avx", &classic_model::newton_solve_known_avx, __builtin_cpu_supports("avx") != 0},
#endif
  };
  std::mt19937_64 rng(13);
  for (const form& f : forms) {
    if (!f.available) {
      std::printf("%s form not run: the processor lacks it\n", f.name);
      continue;
    }
    for_each_newton_start(
        rng, true, [&f](classic_model& model, const vec2d& p, const vec2d& q, const vec2d& start) {
          const __m128d start_lanes = _mm_set_pd(start.y, start.x);
          classic_model::step_factors factors;
          __m128d e;
          model.first_step_at(start_lanes, factors, e);
          brax::classic_simd::newton_table table;
          model.newton_table_of(table);
          const __m128d fast = (model.*f.run)(_mm_set_pd(q.y, q.x), start_lanes, factors, e, table);
          const int fast_count = model.iteration_count.load();
          const vec2d scalar = model.generic_model::newton_solve(q, start);
          const vec2d fast_point(_mm_cvtsd_f64(fast), _mm_cvtsd_f64(_mm_unpackhi_pd(fast, fast)));
          ASSERT_TRUE(same_solution(fast_point, scalar)) << f.name << " at " << p.x << ", " << p.y;
          ASSERT_EQ(fast_count, model.iteration_count.load()) << f.name;
        });
    if (HasFatalFailure()) return;
  }
}
#endif

#if defined(__SSE2__)
#endif

// Every Newton form shares one step (newton_step.h), so a fault in it would pass the comparisons
// above. Here the steps are written out once more from the formula the generic base documents,
// with its square-root test, and every form is held to them.
vec2d written_newton(const classic_model& model, const vec2d& q, vec2d p, int& count) {
  int n = 0;
  while (n < 20) {
    const mat2d j = model.jacobian(p);
    const vec2d e = model.eval(p);
    const double dx = q.x - e.x;
    const double dy = q.y - e.y;
    const double det = j(1, 1) * j(0, 0) - j(1, 0) * j(0, 1);
    p.x = p.x + ((-j(0, 1) / det) * dy + (j(1, 1) / det) * dx);
    p.y = p.y + ((-j(1, 0) / det) * dx + (j(0, 0) / det) * dy);
    if (std::sqrt(dy * dy + dx * dx) < 1e-8) break;
    ++n;
  }
  count = n;
  return p;
}

TEST_F(SimdMatchesScalar, NewtonStepsOfTheWrittenFormula) {
  std::mt19937_64 rng(31);
  for_each_newton_start(
      rng, false, [](classic_model& model, const vec2d& p, const vec2d& q, const vec2d& start) {
        int written_count = -1;
        const vec2d written = written_newton(model, q, start, written_count);
        const vec2d dispatched = model.map_inverse(q, start);
        ASSERT_TRUE(same_solution(dispatched, written)) << p.x << ", " << p.y;
        ASSERT_EQ(model.iteration_count.load(), written_count);
        const vec2d generic = model.generic_model::newton_solve(q, start);
        ASSERT_TRUE(same_solution(generic, written)) << p.x << ", " << p.y;
        ASSERT_EQ(model.iteration_count.load(), written_count);
      });
}

#if defined(__SSE2__)
// The SIMD evaluators hand the step its Jacobian pairs in the layout newton_jacobian names; a pair
// in the wrong lane order would still give some solve, so each pair is checked against the matrix
// of the classic jacobian and e against eval, for every evaluator this processor can run.
TEST_F(SimdMatchesScalar, NewtonEvaluatorsHandOverTheJacobianAndEval) {
  typedef brax::classic_simd::sse2_lanes lanes;
  typedef void (*evaluate_fn)(const double(&)[10], __m128d, brax::newton_jacobian<lanes>&,
                              __m128d&);
  struct evaluator {
    const char* name;
    evaluate_fn run;
    bool available;
  };
  const evaluator evaluators[] = {
    {"sse2",
     [](const double(&d)[10], __m128d p, brax::newton_jacobian<lanes>& jac, __m128d& e) {
       brax::classic_simd::sse2_newton_evaluator(d, 1e-4, 2e-4)(p, jac, e);
     },
     true},
#if defined(BRAX_CLASSIC_NEWTON_AVX)
    {"avx",
     [](const double(&d)[10], __m128d p, brax::newton_jacobian<lanes>& jac, __m128d& e) {
       brax::classic_simd::avx_newton_evaluator(d, 1e-4, 2e-4)(p, jac, e);
     },
     __builtin_cpu_supports("avx") != 0},
    {"avx, from the laid-out coefficients",
     [](const double(&d)[10], __m128d p, brax::newton_jacobian<lanes>& jac, __m128d& e) {
       brax::classic_simd::quad_layout quad;
       brax::classic_simd::lay_out_quad(d, quad);
       brax::classic_simd::avx_newton_evaluator(quad, 1e-4, 2e-4)(p, jac, e);
     },
     __builtin_cpu_supports("avx") != 0},
#endif
  };
  const auto pair_is = [](__m128d v, double x, double y) {
    return same_bits(lanes::x(v), x) && same_bits(lanes::y(v), y);
  };
  for (const evaluator& f : evaluators) {
    if (!f.available) continue;
    for (const sample& s : samples()) {
      classic_model model;
      set_all(model, s.c);
      model.eval(vec2d(0, 0));
      double d[10];
      for (int i = 0; i < 10; ++i)
        d[i] = model.derived[i].load();
      for (const vec2d& p : s.points) {
        brax::newton_jacobian<lanes> jac;
        __m128d e;
        f.run(d, _mm_set_pd(p.y, p.x), jac, e);
        const mat2d j = model.jacobian(p);
        const vec2d at = model.eval(p);
        ASSERT_TRUE(pair_is(jac.det_left, j(1, 1), j(1, 0))) << f.name << " " << p.x << ", " << p.y;
        ASSERT_TRUE(pair_is(jac.det_right, j(0, 0), j(0, 1))) << f.name;
        ASSERT_TRUE(pair_is(jac.off_diagonal, j(0, 1), j(1, 0))) << f.name;
        ASSERT_TRUE(pair_is(jac.diagonal, j(1, 1), j(0, 0))) << f.name;
        ASSERT_TRUE(pair_is(e, at.x, at.y)) << f.name;
      }
    }
  }
}
#endif

// A generic model whose eval is the identity shifted by `offset`, counting its evaluations; its
// Jacobian is the generic scalar one.
class shifted_identity : public generic_model {
 public:
  vec2d offset;
  mutable int evaluations = 0;
  double get_coeff(int) const override { return 0.0; }
  void set_coeff(int, double) override {}
  vec2d eval(const vec2d& p) const override {
    ++evaluations;
    return vec2d(p.x + offset.x, p.y + offset.y);
  }
};

TEST(FixedPointInverse, IdentityStopsAfterOneCountedStepAndTwoExtraOnes) {
  shifted_identity model;
  const vec2d r = model.map_inverse(vec2d(0.3, -0.4));
  EXPECT_EQ(r.x, 0.3);
  EXPECT_EQ(r.y, -0.4);
  EXPECT_EQ(model.iteration_count.load(), 1);
  EXPECT_EQ(model.last_residual.load(), 0.0);
  EXPECT_EQ(model.max_iteration_count.load(), 1);
  // Start value, one checked step, two unchecked ones.
  EXPECT_EQ(model.evaluations, 4);
}

TEST(FixedPointInverse, ClassicIdentityAndLimits) {
  classic_model model;
  const vec2d r = model.map_inverse(vec2d(0.25, 0.75));
  EXPECT_EQ(r.x, 0.25);
  EXPECT_EQ(r.y, 0.75);
  EXPECT_EQ(model.iteration_count.load(), 1);
  EXPECT_EQ(model.last_residual.load(), 0.0);

  // A strong distortion the plain iteration cannot settle within 20 steps at a tolerance of 0:
  // it gives up with its last point, counting 20.
  set_all(model, {0.1, 1.2, 0.05, -0.03, 0.02});
  model.epsilon = 0.0;
  model.map_inverse(vec2d(0.6, 0.4));
  EXPECT_EQ(model.iteration_count.load(), 20);
  EXPECT_GE(model.last_residual.load(), 0.0);
}

TEST(FixedPointInverse, ConvergesOnAMildModel) {
  classic_model model;
  set_all(model, {0.05, 1.1, 0.02, -0.01, 0.01});
  const vec2d truth(0.4, -0.3);
  const vec2d q = model.eval(truth);
  const vec2d p = model.map_inverse(q);
  // The residual falls below epsilon = 1e-6 and two more contracting steps follow.
  EXPECT_NEAR(p.x, truth.x, 1e-7);
  EXPECT_NEAR(p.y, truth.y, 1e-7);
  EXPECT_LT(model.last_residual.load(), 1e-6);
}

TEST(NewtonInverse, IdentityStartedAtTheTargetCountsNothing) {
  shifted_identity model;
  const vec2d q(0.3, -0.4);
  const vec2d r = model.map_inverse(q, q);
  EXPECT_EQ(r.x, q.x);
  EXPECT_EQ(r.y, q.y);
  EXPECT_EQ(model.iteration_count.load(), 0);
  // One step: four evaluations in the Jacobian, one for the residual.
  EXPECT_EQ(model.evaluations, 5);

  classic_model classic;
  const vec2d s = classic.map_inverse(q, q);
  EXPECT_EQ(s.x, q.x);
  EXPECT_EQ(s.y, q.y);
  EXPECT_EQ(classic.iteration_count.load(), 0);
}

// The test is "residual < 1e-8": a residual of exactly 1e-8 takes another step. From start (0, 0)
// on an identity the Jacobian is exactly I ((h - -h) / 2h = 1), the first residual is
// sqrt(dy^2 + dx^2) of the target itself, and the first step lands on the target. The case
// (6e-9, 8e-9) has dy^2 + dx^2 == 1e-16 exactly, the one sum of squares whose root is exactly
// 1e-8 ((1e-8)^2 rounds above it). Both the generic steps (shifted_identity) and the classic
// model's own (at its identity defaults) are held to it.
TEST(NewtonInverse, ResidualOfExactly1e8DoesNotStop) {
  struct residual_case {
    vec2d target;
    double first_residual;
    int expected_count;
  };
  const double just_below = std::nextafter(1e-8, 0.0);
  const residual_case cases[] = {
      {{1e-8, 0.0}, 1e-8, 1},
      {{0.0, 1e-8}, 1e-8, 1},
      {{6e-9, 8e-9}, 1e-8, 1},
      {{just_below, 0.0}, just_below, 0},
      {{0.0, just_below}, just_below, 0},
  };
  shifted_identity generic;
  classic_model classic;
  const generic_model* models[] = {&generic, &classic};
  for (const generic_model* model : models) {
    for (const residual_case& k : cases) {
      const vec2d& t = k.target;
      ASSERT_EQ(std::sqrt(t.y * t.y + t.x * t.x), k.first_residual);
      const vec2d r = model->map_inverse(t, vec2d(0.0, 0.0));
      EXPECT_EQ(model->iteration_count.load(), k.expected_count)
          << (model == &generic ? "generic " : "classic ") << t.x << ", " << t.y;
      EXPECT_EQ(r.x, t.x);
      EXPECT_EQ(r.y, t.y);
    }
  }
}

// The classic steps test the sum of squares against 1e-16 instead of its root against 1e-8. With
// sqrt monotonic, these two facts make the tests agree on every input.
TEST(NewtonInverse, SquaredToleranceIsTheSameTest) {
  const double threshold = classic_model::newton_tolerance_squared;
  EXPECT_GE(std::sqrt(threshold), 1e-8);
  EXPECT_LT(std::sqrt(std::nextafter(threshold, 0.0)), 1e-8);
}

TEST(NewtonInverse, SolvesTheClassicModel) {
  classic_model model;
  set_all(model, {0.1, 1.2, 0.05, -0.03, 0.02});
  const vec2d truth(0.55, -0.42);
  const vec2d q = model.eval(truth);
  const vec2d p = model.map_inverse(q, vec2d(0.5, -0.4));
  // The loop ends after a step that started below 1e-8, and Newton squares the error.
  EXPECT_NEAR(p.x, truth.x, 1e-13);
  EXPECT_NEAR(p.y, truth.y, 1e-13);
  EXPECT_GT(model.iteration_count.load(), 0);
  EXPECT_LT(model.iteration_count.load(), 6);
}

TEST(NewtonInverse, NonFiniteModelRunsToTheLimitAndMaximumNeverDecreases) {
  classic_model model;
  EXPECT_EQ(model.iteration_count.load(), 0);
  EXPECT_EQ(model.max_iteration_count.load(), 0);
  model.set_coeff(1, 0.0);  // x non-finite everywhere: no residual ever passes the test
  const vec2d r = model.map_inverse(vec2d(0.5, 0.5), vec2d(0.5, 0.5));
  EXPECT_FALSE(std::isfinite(r.x));
  EXPECT_EQ(model.iteration_count.load(), 20);
  EXPECT_EQ(model.max_iteration_count.load(), 20);

  model.set_coeff(1, 1.0);
  model.map_inverse(vec2d(0.5, 0.5), vec2d(0.5, 0.5));
  EXPECT_EQ(model.iteration_count.load(), 0);
  EXPECT_EQ(model.max_iteration_count.load(), 20);
  model.map_inverse(vec2d(0.5, 0.5));
  EXPECT_EQ(model.iteration_count.load(), 1);
  EXPECT_EQ(model.max_iteration_count.load(), 20);
}

TEST(ClassicPrint, WritesLabelledFixedValuesAndRestoresPrecision) {
  struct print_case {
    double c[5];
    const char* expected;
  };
  const print_case cases[] = {
      {{0, 1.0, 0, 0, 0},
       "        Distortion: 0.00000\n"
       "Anamorphic Squeeze: 1.00000\n"
       "       Curvature X:0.00000\n"
       "       Curvature Y:0.00000\n"
       "Quartic Distortion:0.00000\n"},
      {{0.1, 1.2, -0.05, 0.123456789, -0.5},
       "        Distortion: 0.10000\n"
       "Anamorphic Squeeze: 1.20000\n"
       "       Curvature X:-0.05000\n"
       "       Curvature Y:0.12346\n"
       "Quartic Distortion:-0.50000\n"},
  };
  for (const print_case& k : cases) {
    classic_model model;
    set_all(model, k.c);
    std::ostringstream out;
    out.precision(9);
    std::ostream& returned = model.print(out);
    EXPECT_EQ(&returned, &out);
    EXPECT_EQ(out.str(), k.expected);
    EXPECT_EQ(out.precision(), 9);
    EXPECT_EQ(out.flags() & std::ios_base::floatfield, std::ios_base::fixed);
    EXPECT_EQ(out.flags() & std::ios_base::adjustfield, std::ios_base::right);
  }
}

TEST(Derive, WritesItsLineOnceAndTouchesNothing) {
  classic_model model;
  double derivatives[4] = {1.5, 2.5, 3.5, 4.5};
  std::string text;
  {
    lens_test::stdout_capture capture;
    model.derive(derivatives, 4, vec2d(0.1, 0.2));
    text = capture.text();
  }
  EXPECT_EQ(text, "brax::generic_distortion_base::derive: not implemented\n");
  EXPECT_EQ(derivatives[0], 1.5);
  EXPECT_EQ(derivatives[3], 4.5);
  EXPECT_EQ(model.get_coeff(1), 1.0);
  EXPECT_EQ(model.iteration_count.load(), 0);
}

}  // namespace
