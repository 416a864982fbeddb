// The batch mappings of the classic plug-in: every point as the single call gives it, for every
// lane width, array length and kind of point, in place or not, and the statistics after a batch.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using brax::vec2d;
using lens_test::classic_plugin;
using lens_test::lens_setup;
using lens_test::same_bits;
using lens_test::same_result;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Lenses that exercise different paths: the common test lens, the identity, strong barrel and
// pincushion with squeeze and curvature, a lens far off centre, and a squeeze of 0, which makes x
// non-finite everywhere so that no solve converges.
struct lens_case {
  const char* name;
  brax::lens_settings lens;
};

std::vector<lens_case> lenses() {
  using test_lenses::make;
  std::vector<lens_case> all;
  all.push_back({"test lens", lens_setup()});
  brax::lens_settings identity = lens_setup();
  identity.distortion = identity.curvature_x = identity.curvature_y = 0.0;
  identity.quartic_distortion = 0.0;
  identity.anamorphic_squeeze = 1.0;
  all.push_back({"identity", identity});
  all.push_back({"strong barrel", make(3.6, 2.4, 0.05, -0.03, {-0.45, 0.7, 0.3, -0.4, -0.2})});
  all.push_back({"pincushion, portrait", make(2.2, 3.1, 0.05, -0.03, {0.5, 3.5, -0.5, 0.45, 0.5})});
  brax::lens_settings off_centre = lens_setup();
  off_centre.lens_center_offset_x_cm = 0.9;
  off_centre.lens_center_offset_y_cm = -0.7;
  all.push_back({"off centre", off_centre});
  brax::lens_settings flat = lens_setup();
  flat.anamorphic_squeeze = 0.0;
  all.push_back({"zero squeeze", flat});
  for (lens_case& c : all)
    c.lens.focal_length_mm = 35.0;
  return all;
}

// Seeded points across and well beyond the filmback (outside the grid too), then special values in
// every combination: zeros, grid lines and the halves between them, tiny, huge, infinite, NaN.
std::vector<double> test_points() {
  std::mt19937_64 rng(20240901);
  std::uniform_real_distribution<double> wide(-0.6, 1.6);
  std::vector<double> xy;
  for (int i = 0; i < 700; ++i) {
    xy.push_back(wide(rng));
    xy.push_back(wide(rng));
  }
  const double specials[] = {0.0,  -0.0, 0.5,   1.0,    0.025, 1.0 / 28, 1e-300, -1e-300,
                             1e10, -1e6, 1e300, -1e300, inf,   -inf,     nan,    -nan};
  for (double a : specials) {
    for (double b : specials) {
      xy.push_back(a);
      xy.push_back(b);
    }
  }
  // Shuffle the points so that special ones share blocks with ordinary ones.
  std::vector<double> shuffled(xy.size());
  std::vector<std::size_t> order(xy.size() / 2);
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (std::size_t i = 0; i < order.size(); ++i) {
    shuffled[2 * i] = xy[2 * order[i]];
    shuffled[2 * i + 1] = xy[2 * order[i] + 1];
  }
  return shuffled;
}

// What the single calls give, point by point, with the step count of each distort.
struct single_results {
  std::vector<double> undistorted, distorted;
  std::vector<int> steps;
};

single_results single_calls(classic_plugin& p, const std::vector<double>& xy) {
  single_results r;
  vorx_ld_plugin& plugin = p;
  for (std::size_t i = 0; i < xy.size(); i += 2) {
    double x = 0, y = 0;
    plugin.undistort(xy[i], xy[i + 1], x, y);
    r.undistorted.push_back(x);
    r.undistorted.push_back(y);
    EXPECT_TRUE(plugin.distort(xy[i], xy[i + 1], x, y));
    r.distorted.push_back(x);
    r.distorted.push_back(y);
    r.steps.push_back(p.model.iteration_count.load());
  }
  return r;
}

::testing::AssertionResult same_points(const double* batch, const double* single, std::size_t n,
                                       const double* in) {
  for (std::size_t i = 0; i < 2 * n; ++i) {
    if (!same_result(batch[i], single[i])) {
      std::ostringstream text;
      text << std::hexfloat << "point " << i / 2 << " (" << in[i & ~std::size_t(1)] << ", "
           << in[i | 1] << "): " << (i % 2 ? "y " : "x ") << batch[i] << ", single call "
           << single[i];
      return ::testing::AssertionFailure() << text.str();
    }
  }
  return ::testing::AssertionSuccess();
}

const std::size_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 11, 15, 16, 17, 23, 33, 100, 947};

TEST(BatchPoints, EveryPointAsTheSingleCallGivesIt) {
  const std::vector<double> xy = test_points();
  for (const lens_case& lens : lenses()) {
    classic_plugin p;
    lens_test::apply(p, lens.lens);
    const single_results single = single_calls(p, xy);
    for (std::size_t n : lengths) {
      ASSERT_LE(2 * n, xy.size());
      // Every length from a few offsets, so each point meets every lane and block position.
      for (std::size_t first = 0; first + n <= xy.size() / 2 && first < 8; first += 3) {
        const double* in = xy.data() + 2 * first;
        // One more point than asked for, which must keep its sentinel.
        std::vector<double> out(2 * n + 2, 7.0);
        ASSERT_TRUE(p.undistort_points(in, out.data(), n));
        ASSERT_TRUE(same_points(out.data(), single.undistorted.data() + 2 * first, n, in))
            << lens.name << ", undistort, " << n << " points from " << first;
        ASSERT_TRUE(same_bits(out[2 * n], 7.0) && same_bits(out[2 * n + 1], 7.0));
        std::fill(out.begin(), out.end(), 7.0);
        ASSERT_TRUE(p.distort_points(in, out.data(), n));
        ASSERT_TRUE(same_points(out.data(), single.distorted.data() + 2 * first, n, in))
            << lens.name << ", distort, " << n << " points from " << first;
        ASSERT_TRUE(same_bits(out[2 * n], 7.0) && same_bits(out[2 * n + 1], 7.0));
        EXPECT_EQ(p.model.iteration_count.load(), single.steps[first + n - 1])
            << lens.name << ", " << n << " points from " << first;
      }
    }
    // The whole set in one batch.
    std::vector<double> out(xy.size());
    ASSERT_TRUE(p.distort_points(xy.data(), out.data(), xy.size() / 2));
    EXPECT_TRUE(same_points(out.data(), single.distorted.data(), xy.size() / 2, xy.data()))
        << lens.name;
  }
}

// The lenses above do reach what the batch must reproduce: non-finite results and solves that end
// at the step limit without converging, next to ordinary ones.
TEST(BatchPoints, TheTestPointsReachEveryKindOfSolve) {
  const std::vector<double> xy = test_points();
  int limit = 0, finite_limit = 0, early = 0, non_finite = 0;
  for (const lens_case& lens : lenses()) {
    classic_plugin p;
    lens_test::apply(p, lens.lens);
    const single_results single = single_calls(p, xy);
    for (std::size_t i = 0; i < single.steps.size(); ++i) {
      const bool finite =
          std::isfinite(single.distorted[2 * i]) && std::isfinite(single.distorted[2 * i + 1]);
      if (single.steps[i] == 20) ++limit;
      if (single.steps[i] == 20 && finite) ++finite_limit;
      if (single.steps[i] < 20) ++early;
      if (!finite) ++non_finite;
    }
  }
  EXPECT_GT(limit, 0);
  EXPECT_GT(finite_limit, 0);
  EXPECT_GT(early, 0);
  EXPECT_GT(non_finite, 0);
}

TEST(BatchPoints, InPlaceGivesTheSameAsApart) {
  const std::vector<double> xy = test_points();
  classic_plugin p;
  lens_test::apply(p, lens_setup());
  for (std::size_t n : {std::size_t(5), std::size_t(13), xy.size() / 2}) {
    std::vector<double> apart(2 * n);
    std::vector<double> in_place(xy.begin(), xy.begin() + 2 * n);
    ASSERT_TRUE(p.undistort_points(xy.data(), apart.data(), n));
    ASSERT_TRUE(p.undistort_points(in_place.data(), in_place.data(), n));
    EXPECT_TRUE(same_points(in_place.data(), apart.data(), n, xy.data())) << n;
    in_place.assign(xy.begin(), xy.begin() + 2 * n);
    ASSERT_TRUE(p.distort_points(xy.data(), apart.data(), n));
    ASSERT_TRUE(p.distort_points(in_place.data(), in_place.data(), n));
    EXPECT_TRUE(same_points(in_place.data(), apart.data(), n, xy.data())) << n;
  }
}

// Each lane width and block size, called directly (the plug-in runs only the one its processor
// takes): 1 (plain doubles), 2 and 4 lanes, one or several vectors per block.
#if defined(BRAX_CLASSIC_BATCH_LANES)
TEST(BatchPoints, EveryLaneWidthGivesTheSingleCalls) {
  typedef void (*distort_form)(const brax::classic_batch::setup<vec2d>&, const double*, double*,
                               std::size_t, int&, int&);
  typedef void (*undistort_form)(const brax::classic_batch::setup<vec2d>&, const double*, double*,
                                 std::size_t);
  struct form {
    const char* name;
    distort_form distort;
    undistort_form undistort;
  };
  namespace cb = brax::classic_batch;
  const form forms[] = {
      {"1 x 1", &cb::distort_points<1, 1, vec2d>, &cb::undistort_points<1, vec2d>},
      {"1 x 3", &cb::distort_points<1, 3, vec2d>, &cb::undistort_points<1, vec2d>},
      {"2 x 1", &cb::distort_points<2, 1, vec2d>, &cb::undistort_points<2, vec2d>},
      {"2 x 4", &cb::distort_points<2, 4, vec2d>, &cb::undistort_points<2, vec2d>},
      {"4 x 1", &cb::distort_points<4, 1, vec2d>, &cb::undistort_points<4, vec2d>},
      {"4 x 3", &cb::distort_points<4, 3, vec2d>, &cb::undistort_points<4, vec2d>},
  };
  const std::vector<double> xy = test_points();
  for (const lens_case& lens : lenses()) {
    classic_plugin p;
    lens_test::apply(p, lens.lens);
    const single_results single = single_calls(p, xy);
    const brax::classic_batch::setup<vec2d> s = p.batch_setup(true);  // built by the calls above
    for (const form& f : forms) {
      for (std::size_t n : {std::size_t(7), std::size_t(9), xy.size() / 2}) {
        std::vector<double> out(2 * n);
        f.undistort(s, xy.data(), out.data(), n);
        ASSERT_TRUE(same_points(out.data(), single.undistorted.data(), n, xy.data()))
            << lens.name << ", " << f.name;
        int last = -1, most = -1;
        f.distort(s, xy.data(), out.data(), n, last, most);
        ASSERT_TRUE(same_points(out.data(), single.distorted.data(), n, xy.data()))
            << lens.name << ", " << f.name;
        EXPECT_EQ(last, single.steps[n - 1]) << lens.name << ", " << f.name;
        EXPECT_EQ(most, *std::max_element(single.steps.begin(), single.steps.begin() + n))
            << lens.name << ", " << f.name;
      }
    }
  }
}
#endif

TEST(BatchPoints, StatisticsAreThoseOfTheSingleCallsInOrder) {
  classic_plugin p;
  lens_test::apply(p, lens_setup());
  // A NaN point first, whose solve runs to the step limit, then an ordinary one: after the batch
  // the count is the ordinary point's, the maximum the limit.
  const double xy[] = {nan, 0.5, 0.3, 0.6};
  double single_x, single_y;
  p.distort(0.3, 0.6, single_x, single_y);
  const int ordinary = p.model.iteration_count.load();
  ASSERT_LT(ordinary, 20);

  classic_plugin fresh;
  lens_test::apply(fresh, lens_setup());
  double out[4];
  ASSERT_TRUE(fresh.distort_points(xy, out, 2));
  EXPECT_EQ(fresh.model.iteration_count.load(), ordinary);
  EXPECT_EQ(fresh.model.max_iteration_count.load(), 20);

  // undistort_points and an empty batch leave them alone, and an empty batch writes nothing.
  fresh.model.iteration_count.store(-5);
  double untouched[2] = {7.0, 8.0};
  ASSERT_TRUE(fresh.undistort_points(xy, out, 2));
  ASSERT_TRUE(fresh.distort_points(xy, untouched, 0));
  ASSERT_TRUE(fresh.undistort_points(xy, untouched, 0));
  EXPECT_EQ(fresh.model.iteration_count.load(), -5);
  EXPECT_EQ(fresh.model.max_iteration_count.load(), 20);
  EXPECT_EQ(untouched[0], 7.0);
  EXPECT_EQ(untouched[1], 8.0);
}

// A batch on a plug-in whose grid is not current builds it once, through the virtual distort with
// a start value as the single call does, and later batches reuse it.
TEST(BatchPoints, BuildsTheGridOnceWhenItIsNotCurrent) {
  lens_test::counting_plugin p;
  lens_test::apply(p, lens_setup());
  const double xy[] = {0.1, 0.2, 0.9, 0.8, 0.5, 0.5};
  double out[6];
  ASSERT_TRUE(p.distort_points(xy, out, 3));
  EXPECT_EQ(p.start_value_calls.load(), 315);
  ASSERT_TRUE(p.distort_points(xy, out, 3));
  EXPECT_EQ(p.start_value_calls.load(), 315);
  p.set_parameter_value("Distortion", 0.2);
  p.initialize_parameters();
  ASSERT_TRUE(p.distort_points(xy, out, 3));
  EXPECT_EQ(p.start_value_calls.load(), 630);
  for (int i = 0; i < 3; ++i) {
    double x, y;
    p.distort(xy[2 * i], xy[2 * i + 1], x, y);
    EXPECT_TRUE(same_bits(out[2 * i], x) && same_bits(out[2 * i + 1], y)) << i;
  }
}

}  // namespace
