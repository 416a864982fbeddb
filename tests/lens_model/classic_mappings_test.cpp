// The classic plug-in's own undistort and plain distort, which call its model directly and take the
// first Newton step of a lookup from what the grid keeps of it: the same bits and step counts as
// the common base's forms and the scalar formulas, for several lenses and for points in and far
// outside the filmback, special values included, also after the coefficients change under a grid
// that stays valid.
#include <limits>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using brax::vec2d;
using lens_test::classic_plugin;
using lens_test::same_result;

using lens_test::generic_model;
typedef vorx_ldp_common_kul<vec2d, brax::mat2d, 5> common_base;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct lens_case {
  const char* name;
  brax::lens_settings lens;
};

std::vector<lens_case> lenses() {
  brax::lens_settings zero_squeeze = test_lenses::every_coefficient();
  zero_squeeze.anamorphic_squeeze = 0.0;
  return {
      {"every coefficient", test_lenses::every_coefficient()},
      {"barrel", test_lenses::barrel()},
      {"squeezed, off centre", test_lenses::squeezed()},
      {"identity", test_lenses::identity()},
      {"strong pincushion", test_lenses::make(2.2, 3.1, 0.05, -0.03, {0.5, 3.5, -0.5, 0.45, 0.5})},
      {"zero squeeze", zero_squeeze},
  };
}

// The centre, the corners and edges, grid lines and the halves between them, points beyond the
// filmback and far outside it, and the special values in every combination.
std::vector<vec2d> points() {
  const double coordinates[] = {0.5, 0.0, 1.0,  -0.0,  0.025,  1.0 / 28, 0.3, 0.77, -0.4,
                                1.6, 1e6, -1e6, 1e300, -1e300, 1e-300,   inf, -inf, nan};
  std::vector<vec2d> all;
  for (double x : coordinates) {
    for (double y : coordinates)
      all.emplace_back(x, y);
  }
  return all;
}

std::string where(const lens_case& lens, const vec2d& p) {
  std::ostringstream text;
  text << lens.name << " at (" << p.x << ", " << p.y << ")";
  return text.str();
}

::testing::AssertionResult same_point(double x, double y, const vec2d& expected) {
  if (same_result(x, expected.x) && same_result(y, expected.y))
    return ::testing::AssertionSuccess();
  std::ostringstream text;
  text << std::hexfloat << "(" << x << ", " << y << ") instead of (" << expected.x << ", "
       << expected.y << ")";
  return ::testing::AssertionFailure() << text.str();
}

// The plain distort written out from the scalar forms: the target in lens coordinates, the nearest
// cell's lens point as the start, the generic Newton steps (through the virtual jacobian and eval,
// in doubles), back to unit coordinates. Leaves the step count in `steps`.
vec2d written_distort(classic_plugin& p, const vec2d& unit, int& steps) {
  const vec2d q = p.map_unit_to_lens_scalar(unit);
  const int column = brax::nearest_grid_index(unit.x, p.grid.columns);
  const int row = brax::nearest_grid_index(unit.y, p.grid.rows);
  const vec2d solved = p.model.generic_model::newton_solve(q, p.grid.cell(column, row).lens_point);
  steps = p.model.iteration_count.load();
  return p.map_lens_to_unit_scalar(solved);
}

TEST(ClassicMappings, UndistortIsTheScalarFormulasAndTheBaseForm) {
  for (const lens_case& lens : lenses()) {
    classic_plugin p;
    lens_test::apply(p, lens.lens);
    for (const vec2d& unit : points()) {
      double x = -1, y = -1;
      ASSERT_TRUE(p.undistort(unit.x, unit.y, x, y));
      p.model.eval(vec2d(0, 0));  // eval_scalar reads the cache eval fills
      const vec2d written =
          p.map_lens_to_unit_scalar(p.model.eval_scalar(p.map_unit_to_lens_scalar(unit)));
      ASSERT_TRUE(same_point(x, y, written)) << where(lens, unit);
      double base_x = -1, base_y = -1;
      ASSERT_TRUE(p.common_base::undistort(unit.x, unit.y, base_x, base_y));
      ASSERT_TRUE(same_point(x, y, vec2d(base_x, base_y))) << "base form, " << where(lens, unit);
    }
  }
}

TEST(ClassicMappings, PlainDistortIsTheGenericSolveFromTheNearestCell) {
  for (const lens_case& lens : lenses()) {
    classic_plugin p;
    lens_test::apply(p, lens.lens);
    for (const vec2d& unit : points()) {
      double x = -1, y = -1;
      ASSERT_TRUE(p.distort(unit.x, unit.y, x, y));
      const int steps = p.model.iteration_count.load();
      int written_steps = -1;
      const vec2d written = written_distort(p, unit, written_steps);
      ASSERT_TRUE(same_point(x, y, written)) << where(lens, unit);
      ASSERT_EQ(steps, written_steps) << where(lens, unit);
      double base_x = -1, base_y = -1;
      ASSERT_TRUE(p.common_base::distort(unit.x, unit.y, base_x, base_y));
      ASSERT_TRUE(same_point(x, y, vec2d(base_x, base_y))) << "base form, " << where(lens, unit);
    }
  }
}

// What the grid keeps of each cell's first step belongs to the coefficients it was made for. A
// coefficient set on the model itself leaves the grid valid (its cells are then only start values
// for another lens), and the lookup must then solve with the new coefficients from the first step
// on; the same value set again changes nothing. Then a rebuild makes the kept steps current again.
TEST(ClassicMappings, KeptFirstStepsFollowTheCoefficients) {
  struct change {
    const char* what;
    int coefficient;
    double value;
  };
  const change changes[] = {
      {"the same distortion again", 0, 0.1},
      {"another distortion", 0, -0.2},
      {"another squeeze", 1, 1.7},
      {"curvature y", 3, 0.3},
  };
  const std::vector<vec2d> unit_points = {vec2d(0.5, 0.5), vec2d(0.0, 0.0), vec2d(1.0, 0.3),
                                          vec2d(0.31, 0.94), vec2d(-0.4, 1.6)};
  for (const change& c : changes) {
    classic_plugin p;
    lens_test::apply(p, test_lenses::every_coefficient());
    double x, y;
    ASSERT_TRUE(p.distort(0.5, 0.5, x, y));  // builds the grid and its first steps
    p.model.set_coeff(c.coefficient, c.value);
    ASSERT_TRUE(p.grid_valid.load()) << c.what;
    for (const vec2d& unit : unit_points) {
      ASSERT_TRUE(p.distort(unit.x, unit.y, x, y));
      const int steps = p.model.iteration_count.load();
      int written_steps = -1;
      const vec2d written = written_distort(p, unit, written_steps);
      ASSERT_TRUE(same_point(x, y, written)) << c.what << " at " << unit.x << ", " << unit.y;
      ASSERT_EQ(steps, written_steps) << c.what;
    }
    // Invalidated as the plug-in's setters do it, the grid is rebuilt for the new coefficients, and
    // its kept steps with it.
    p.grid_valid.store(false);
    for (const vec2d& unit : unit_points) {
      ASSERT_TRUE(p.distort(unit.x, unit.y, x, y));
      int written_steps = -1;
      const vec2d written = written_distort(p, unit, written_steps);
      ASSERT_TRUE(same_point(x, y, written)) << c.what << ", rebuilt, at " << unit.x;
    }
  }
}

}  // namespace
