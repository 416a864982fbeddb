// The names a solve takes (--fit, --param, --filmback) and the 16.16 values it writes.
#include <gtest/gtest.h>

#include "solve/lens_fit.h"
#include "solve/lens_parameters.h"

namespace {

using namespace ldw::solve;

// Checks how command-line text and raw doubles become the solver's inputs. parse_free_set turns a
// comma list into one flag per parameter, parse_assignment writes into a lens_values that the
// caller owns, and the rounding and filmback functions yield multiples of 1/65536. The tests share
// no state, and a parser's result is asserted before its value or message is read.
TEST(FitList, NamesTheEffectsParameters) {
  struct fit_case {
    const char* list;
    std::vector<lens_parameter> free;
  };
  const fit_case cases[] = {
      {"Distortion,Quartic Distortion", {distortion, quartic_distortion}},
      {" Distortion , Anamorphic Squeeze", {distortion, squeeze}},
      {"Lens Center Offset", {offset_x, offset_y}},
      {"Lens Center Offset y cm,Curvature X", {curvature_x, offset_y}},
  };
  for (const fit_case& c : cases) {
    const ldw::result<free_set> f = parse_free_set(c.list);
    ASSERT_TRUE(f) << c.list << ": " << f.message();
    // Value-initialised to false, so the comparison also fails when the parser frees a parameter
    // that the list did not name.
    free_set expected{};
    for (lens_parameter p : c.free)
      expected[p] = true;
    EXPECT_EQ(*f, expected) << c.list;
  }
  const free_set d = default_free_set();
  // The six are both distortion terms, both offsets and both curvatures; the "too few to fit 6
  // parameters" messages depend on this count.
  EXPECT_EQ(count_free(d), 6);
  EXPECT_FALSE(d[squeeze]);
}

TEST(FitList, RefusesUnknownEmptyAndRepeatedNames) {
  // Matching is case-sensitive, a trailing comma leaves an empty last name, and "Lens Center
  // Offset" stands for both axes, so it repeats an x already listed.
  const std::pair<const char*, const char*> bad[] = {
      {"Distortion,distortion", "\"distortion\" is not a parameter"},
      {"", "\"\" is not a parameter"},
      {"Distortion,", "\"\" is not a parameter"},
      {"Distortion,Distortion", "\"Distortion\" is named twice"},
      {"Lens Center Offset x cm,Lens Center Offset", "\"Lens Center Offset\" is named twice"},
      {"Filmback Width cm", "\"Filmback Width cm\" is not a parameter"},
  };
  for (const auto& [list, says] : bad) {
    const ldw::result<free_set> f = parse_free_set(list);
    ASSERT_FALSE(f) << list;
    EXPECT_NE(f.message().find(says), std::string::npos) << f.message();
  }
}

TEST(Assignment, SetsHeldValuesWithinTheirRanges) {
  lens_values v = neutral_values();
  ASSERT_TRUE(parse_assignment("Anamorphic Squeeze=2", v));
  // The pair name sets both axes from one number, and the spaces around = are dropped.
  ASSERT_TRUE(parse_assignment("Lens Center Offset = -0.5", v));
  EXPECT_EQ(v[squeeze], 2.0);
  EXPECT_EQ(v[offset_x], -0.5);
  EXPECT_EQ(v[offset_y], -0.5);
  EXPECT_EQ(v[distortion], 0.0);
  // The squeeze divides: the model's own range, bounds included.
  EXPECT_TRUE(parse_assignment("Anamorphic Squeeze=0.25", v));
  EXPECT_TRUE(parse_assignment("Anamorphic Squeeze=4", v));
  for (const char* bad : {"Anamorphic Squeeze=0.2499", "Anamorphic Squeeze=0", "Distortion=10.5",
                          "Distortion=nan", "Distortion=", "Distortion", "Barrel=1"})
    EXPECT_FALSE(parse_assignment(bad, v)) << bad;
}

// 16.16 as the tool rounds a slider: to the nearest 1/65536, halves away from zero.
TEST(FixedPoint, RoundsAsTheSlidersDo) {
  EXPECT_EQ(round_to_fixed(0.1), 6554.0 / 65536.0);  // 6553.6
  EXPECT_EQ(round_to_fixed(-0.1), -6554.0 / 65536.0);
  EXPECT_EQ(round_to_fixed(1.5 / 65536.0), 2.0 / 65536.0);
  // 1.5 steps is a true tie in a double: it must go to -2, where floor(x + 0.5) would give -1.
  EXPECT_EQ(round_to_fixed(-1.5 / 65536.0), -2.0 / 65536.0);
  EXPECT_EQ(round_to_fixed(0.0625), 0.0625);
}

TEST(Filmback, DefaultIsTheEffectsWidthAtTheImagesAspect) {
  // 205783 / 65536 * 1080 / 1920 = 115752.9375 / 65536, rounded up.
  const filmback f = default_filmback(1920, 1080);
  EXPECT_EQ(f.width_cm, 205783.0 / 65536.0);
  EXPECT_EQ(f.height_cm, 115753.0 / 65536.0);
  const filmback square = default_filmback(512, 512);
  EXPECT_EQ(square.height_cm, square.width_cm);
}

TEST(Filmback, ParsesCentimetresAsSixteenSixteen) {
  const ldw::result<filmback> f = parse_filmback("3.6x2.025");
  ASSERT_TRUE(f) << f.message();
  EXPECT_EQ(f->width_cm, 235930.0 / 65536.0);   // 235929.6
  EXPECT_EQ(f->height_cm, 132710.0 / 65536.0);  // 132710.4
  // 600 is refused although a signed 16.16 number could hold it.
  for (const char* bad : {"3.6", "x2", "3.6x", "0x2", "3.6x-1", "600x2", "axb"})
    EXPECT_FALSE(parse_filmback(bad)) << bad;
}

}  // namespace
