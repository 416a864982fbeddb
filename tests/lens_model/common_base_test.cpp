// The common lens base: lens data, unit/lens conversion, setters by identifier and the mappings.
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using brax::vec2d;
using lens_test::classic_plugin;
using lens_test::lens_setup;

const double nan = std::numeric_limits<double>::quiet_NaN();

// The coefficients are those of an identity lens (squeeze 1, the rest 0), so only the filmback
// size and the lens offset shape the result. The radius is ready on return.
void set_filmback(classic_plugin& p, double w, double h, double ox, double oy) {
  lens_test::apply(p, test_lenses::make(w, h, ox, oy, {0.0, 1.0, 0.0, 0.0, 0.0}));
}

TEST(LensData, StartsAtZero) {
  classic_plugin p;
  for (double v : p.builtin_values)
    EXPECT_EQ(v, 0.0);
  EXPECT_EQ(p.filmback_radius_cm, 0.0);
  EXPECT_FALSE(p.grid_valid.load());
}

// W = 2, H = 1.5: R = 0.5 sqrt(4 + 2.25) = 1.25, the corners lie at distance 1 from a centered
// lens: unit (1, 1) = (0.5 W, 0.5 H) cm = (1, 0.75) cm = lens (0.8, 0.6).
TEST(UnitLensConversion, WorkedNumbers) {
  struct conversion_case {
    const char* what;
    double offset_x, offset_y;
    vec2d unit_p;
    vec2d lens_p;
  };
  // With the lens 0.25 cm right, unit x 0.5 lies at 0 cm, so its lens x is (0 - 0.25) / 1.25 =
  // -0.2, and the lens centre sits at unit 0.5 + 0.25 / 2 = 0.625. An offset of 0.3 cm in y gives
  // 0.5 + 0.3 / 1.5 = 0.7.
  const conversion_case cases[] = {
      {"corner, centered lens", 0, 0, {1, 1}, {0.8, 0.6}},
      {"center, centered lens", 0, 0, {0.5, 0.5}, {0, 0}},
      {"origin corner", 0, 0, {0, 0}, {-0.8, -0.6}},
      {"center, lens 0.25 cm right", 0.25, 0, {0.5, 0.5}, {-0.2, 0}},
      {"lens center, lens 0.25 cm right", 0.25, 0, {0.625, 0.5}, {0, 0}},
      {"lens center, lens 0.3 cm down", 0, 0.3, {0.5, 0.7}, {0, 0}},
  };
  for (const conversion_case& k : cases) {
    classic_plugin p;
    set_filmback(p, 2.0, 1.5, k.offset_x, k.offset_y);
    EXPECT_EQ(p.filmback_radius_cm, 1.25);
    const vec2d lens_p = p.map_unit_to_lens(k.unit_p);
    EXPECT_NEAR(lens_p.x, k.lens_p.x, 1e-15) << k.what;
    EXPECT_NEAR(lens_p.y, k.lens_p.y, 1e-15) << k.what;
    // The way back starts from the table's lens point, not from the one just computed, so errors
    // in the two directions cannot cancel each other.
    const vec2d unit_p = p.map_lens_to_unit(k.lens_p);
    EXPECT_NEAR(unit_p.x, k.unit_p.x, 1e-15) << k.what;
    EXPECT_NEAR(unit_p.y, k.unit_p.y, 1e-15) << k.what;
  }
}

TEST(UnitLensConversion, ExactWhereTheArithmeticIsExact) {
  classic_plugin p;
  set_filmback(p, 2.0, 1.5, 0.25, 0.0);
  const vec2d lens_p = p.map_unit_to_lens(vec2d(0.5, 0.5));
  EXPECT_EQ(lens_p.x, -0.2);  // -0.25 / 1.25, correctly rounded
  EXPECT_EQ(lens_p.y, 0.0);
  EXPECT_EQ(p.map_lens_to_unit(vec2d(0, 0)).x, 0.625);  // (1 + 0.25) / 2
}

TEST(UnitLensConversion, RoundTrip) {
  classic_plugin p;
  set_filmback(p, 3.6, 2.4, 0.05, -0.03);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> coordinate(-0.5, 1.5);
  for (int i = 0; i < 1000; ++i) {
    const vec2d unit_p(coordinate(rng), coordinate(rng));
    const vec2d back = p.map_lens_to_unit(p.map_unit_to_lens(unit_p));
    EXPECT_NEAR(back.x, unit_p.x, 1e-15);
    EXPECT_NEAR(back.y, unit_p.y, 1e-15);
  }
}

// Tests that build their expected bits from the scalar formulas rely on this equality. Both forms
// must round alike at each step, so reordering the arithmetic in one of them alone fails here even
// if the difference is a single last bit.
TEST(UnitLensConversion, BothAxesAtOnceEqualTheScalarFormulas) {
  classic_plugin p;
  set_filmback(p, 3.6, 2.4, 0.05, -0.03);
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> coordinate(-2.0, 3.0);
  for (int i = 0; i < 10000; ++i) {
    const vec2d a(coordinate(rng), coordinate(rng));
    const vec2d lens_fast = p.map_unit_to_lens(a), lens_scalar = p.map_unit_to_lens_scalar(a);
    ASSERT_TRUE(lens_test::same_bits(lens_fast.x, lens_scalar.x) &&
                lens_test::same_bits(lens_fast.y, lens_scalar.y));
    const vec2d unit_fast = p.map_lens_to_unit(a), unit_scalar = p.map_lens_to_unit_scalar(a);
    ASSERT_TRUE(lens_test::same_bits(unit_fast.x, unit_scalar.x) &&
                lens_test::same_bits(unit_fast.y, unit_scalar.y));
  }
}

TEST(UnitLensConversion, FocalLengthAndPixelAspectTakeNoPart) {
  classic_plugin p;
  brax::lens_settings lens = lens_setup();
  lens_test::apply(p, lens);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  p.undistort(0.2, 0.7, x0, y0);
  lens.focal_length_mm = 125.0;
  lens.pixel_aspect = 2.0;
  lens_test::apply(p, lens);
  // 125 mm is stored as 12.5 cm. Checking both slots first shows that the new values arrived, so
  // equal results below mean that the mapping ignores them.
  EXPECT_EQ(p.builtin_values[0], 12.5);
  EXPECT_EQ(p.builtin_values[5], 2.0);
  p.undistort(0.2, 0.7, x1, y1);
  EXPECT_TRUE(lens_test::same_bits(x0, x1));
  EXPECT_TRUE(lens_test::same_bits(y0, y1));
}

// Each case starts from a plug-in with lens_setup applied and its grid built.
struct setter_case {
  const char* identifier;
  double value;
  // The expected return value: true for a known identifier, even when the value is equal or NaN,
  // and false for an unknown one.
  bool accepted;
  // Whether grid_valid stays true: for an equal value or a refused identifier, but not for NaN,
  // which differs from any stored number.
  bool grid_kept;
};

TEST(SetParameterValue, ChangesInvalidateTheGridEqualValuesDoNot) {
  const brax::lens_settings lens = lens_setup();
  // The rows that keep the grid repeat values of lens_setup and must follow it if it changes.
  // Focal length 5.0 drops the grid although the mapping does not use focal length: the setter
  // looks at whether a value changed, not at whether it matters.
  const setter_case cases[] = {
      {"vorx_filmback_width_cm", 3.6, true, true},
      {"vorx_filmback_width_cm", 3.7, true, false},
      {"vorx_filmback_width_cm", nan, true, false},
      {"vorx_lens_center_offset_y_cm", -0.03, true, true},
      {"vorx_focal_length_cm", 3.5, true, true},
      {"vorx_focal_length_cm", 5.0, true, false},
      {"Distortion", 0.1, true, true},
      {"Distortion", 0.2, true, false},
      {"Quartic Distortion", nan, true, false},
      {"Anamorphic Squeeze", 1.2, true, true},
      {"vorx_custom_focus_distance_cm", 100.0, false, true},
      {"distortion", 0.3, false, true},
      {"Distortion ", 0.3, false, true},
      {"VORX_FILMBACK_WIDTH_CM", 1.0, false, true},
      {"", 1.0, false, true},
  };
  for (const setter_case& k : cases) {
    classic_plugin p;
    lens_test::apply(p, lens);
    double x, y;
    // Builds the grid, since a new plug-in starts with grid_valid false and a kept grid could not
    // be told from one that never existed.
    ASSERT_TRUE(p.distort(0.5, 0.5, x, y));
    ASSERT_TRUE(p.grid_valid.load());
    double builtins_before[6];
    std::copy(std::begin(p.builtin_values), std::end(p.builtin_values), builtins_before);
    EXPECT_EQ(p.set_parameter_value(k.identifier, k.value), k.accepted) << k.identifier;
    EXPECT_EQ(p.grid_valid.load(), k.grid_kept) << k.identifier << " = " << k.value;
    if (!k.accepted) {
      for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(lens_test::same_bits(p.builtin_values[i], builtins_before[i]));
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(p.model.get_coeff(i), brax::number_of(lens, brax::coefficient_fields[i]));
    }
  }
}

TEST(SetParameterValue, EqualCoefficientIsStillWrittenToTheModel) {
  classic_plugin p;
  lens_test::apply(p, lens_setup());
  double x, y;
  // Evaluating the model fills its derived values. The setter below then clears their flag even
  // for an equal coefficient: the comparison spares only the grid, not the write to the model.
  p.undistort(0.3, 0.3, x, y);
  ASSERT_TRUE(p.model.derived_valid.load());
  EXPECT_TRUE(p.set_parameter_value("Curvature X", 0.05));
  EXPECT_FALSE(p.model.derived_valid.load());
}

TEST(SetParameterValue, StoresBuiltinValuesByIndexAndNaNAlwaysCounts) {
  classic_plugin p;
  const char* identifiers[6] = {"vorx_focal_length_cm",         "vorx_filmback_width_cm",
                                "vorx_filmback_height_cm",      "vorx_lens_center_offset_x_cm",
                                "vorx_lens_center_offset_y_cm", "vorx_pixel_aspect"};
  for (int i = 0; i < 6; ++i) {
    // Each slot gets its own number, 10 to 15, so an identifier mapped to the wrong index shows
    // up.
    EXPECT_TRUE(p.set_parameter_value(identifiers[i], 10.0 + i));
    EXPECT_EQ(p.builtin_values[i], 10.0 + i);
  }
  // A stored NaN compared with a new NaN: still a change, still stored.
  p.set_parameter_value("vorx_pixel_aspect", nan);
  // Raised by hand, since no grid is needed to see the setter lower the flag. NaN is unequal even
  // to itself, so setting it again always counts as a change.
  p.grid_valid.store(true);
  EXPECT_TRUE(p.set_parameter_value("vorx_pixel_aspect", nan));
  EXPECT_FALSE(p.grid_valid.load());
}

TEST(InitializeParameters, ComputesOnlyTheRadius) {
  classic_plugin p;
  set_filmback(p, 3.0, 4.0, 0, 0);
  EXPECT_EQ(p.filmback_radius_cm, 2.5);
  // No grid exists here; the flag only shows that initialize_parameters leaves it alone.
  // Invalidating is the setters' task, and the radius is 0.5 sqrt(9 + 16) = 2.5.
  p.grid_valid.store(true);
  EXPECT_TRUE(p.initialize_parameters());
  EXPECT_TRUE(p.grid_valid.load());
}

TEST(ParameterNames, IndicesInRangeCopyOutOfRangeRefuse) {
  classic_plugin p;
  int n = 0;
  EXPECT_TRUE(p.get_num_parameters(n));
  EXPECT_EQ(n, 5);
  const char* expected[5] = {"Distortion", "Anamorphic Squeeze", "Curvature X", "Curvature Y",
                             "Quartic Distortion"};
  for (int i = 0; i < 5; ++i) {
    char buffer[1000];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_TRUE(p.get_parameter_name(i, buffer));
    EXPECT_STREQ(buffer, expected[i]);
    EXPECT_EQ(buffer[std::strlen(expected[i]) + 1], '#');  // copied up to the zero, no further
  }
  for (int i : {-1, 5, 1000}) {
    // Shorter than any of the names, the shortest of which takes 11 bytes with its zero. That is
    // enough only because a refused index writes nothing.
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_FALSE(p.get_parameter_name(i, buffer)) << i;
    for (char c : buffer)
      EXPECT_EQ(c, '#');
  }
}

TEST(Mapping, DistortInvertsUndistort) {
  classic_plugin p;
  lens_test::apply(p, lens_setup());
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  for (int i = 0; i < 500; ++i) {
    const double x = coordinate(rng), y = coordinate(rng);
    double xd, yd, xu, yu;
    // distort solves by iteration and undistort evaluates directly, so feeding the solution back
    // measures what error the solver left.
    ASSERT_TRUE(p.distort(x, y, xd, yd));
    ASSERT_TRUE(p.undistort(xd, yd, xu, yu));
    // The last Newton step starts below 1e-8 in lens units and squares the error.
    EXPECT_NEAR(xu, x, 1e-12);
    EXPECT_NEAR(yu, y, 1e-12);
  }
}

TEST(Mapping, DistortFromTheExactSolutionTakesOneStep) {
  classic_plugin p;
  lens_test::apply(p, lens_setup());
  const double xd = 0.23, yd = 0.81;
  double xu, yu, x, y;
  p.undistort(xd, yd, xu, yu);
  // This form takes the start value as its third and fourth arguments, in unit coordinates. Here
  // it is the very point that undistort mapped to the target.
  ASSERT_TRUE(p.distort(xu, yu, xd, yd, x, y));
  EXPECT_NEAR(x, xd, 1e-14);
  EXPECT_NEAR(y, yd, 1e-14);
  // The count stays 0 when the first step already meets the convergence test.
  EXPECT_EQ(p.model.iteration_count.load(), 0);
}

TEST(Mapping, ParameterDerivativesForwardToTheModelHook) {
  classic_plugin p;
  lens_test::apply(p, lens_setup());
  double derivatives[5] = {1, 2, 3, 4, 5};
  std::string text;
  {
    lens_test::stdout_capture capture;
    // Returns true although the hook only prints its message and leaves the array as it was.
    // Callers have to ask provides_parameter_derivatives, which says false.
    EXPECT_TRUE(p.get_parameter_derivatives(0.5, 0.5, 5, derivatives));
    text = capture.text();
  }
  EXPECT_EQ(text, "brax::generic_distortion_base::derive: not implemented\n");
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(derivatives[i], i + 1);
  EXPECT_FALSE(p.provides_parameter_derivatives());
}

TEST(Mapping, UnsetFilmbackGivesNonFiniteNotACrash) {
  classic_plugin p;
  // Width and height are still 0, so the radius is 0 and the centre maps to 0 / 0, a NaN. Both
  // mappings still return true, so the return value does not tell a caller that the result is
  // unusable. A NaN never meets the convergence test, and the step limit is what ends the solve.
  p.initialize_parameters();
  double x = 0, y = 0;
  EXPECT_TRUE(p.undistort(0.5, 0.5, x, y));
  EXPECT_FALSE(std::isfinite(x));
  EXPECT_TRUE(p.distort(0.5, 0.5, x, y));
  EXPECT_FALSE(std::isfinite(x));
}

}  // namespace
