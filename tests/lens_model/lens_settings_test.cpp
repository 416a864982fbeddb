// Lens settings by name (lens_model/lens_settings.h): their spellings as the effect's parameters
// and the model's identifiers, the 16.16 rounding, the defaults, and what a model is given.
#include "lens_model/lens_settings.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/stub_plugin.h"

namespace {

using brax::lens_field;

// Each row ties one field to its effect index, its effect name and its model identifier, and the
// names are looked up in both directions, so a wrong entry in either direction fails. The rows
// with nullptr (the two FOV limits and the distortion mode) are settings that the model has no
// identifier for.
TEST(LensSettings, EachFieldIsSpelledAsTheEffectAndTheModelSpellIt) {
  struct spelling_case {
    lens_field field;
    int effect_index;
    const char* effect_name;
    const char* model_identifier;  // nullptr: the effect's own
  };
  const spelling_case cases[] = {
      {lens_field::focal_length, 1, "Focal Length mm", "vorx_focal_length_cm"},
      {lens_field::filmback_width, 2, "Filmback Width cm", "vorx_filmback_width_cm"},
      {lens_field::filmback_height, 3, "Filmback Height cm", "vorx_filmback_height_cm"},
      {lens_field::fov_min, 4, "FOV Min", nullptr},
      {lens_field::fov_max, 5, "FOV Max", nullptr},
      {lens_field::lens_center_offset_x, 6, "Lens Center Offset x cm",
       "vorx_lens_center_offset_x_cm"},
      {lens_field::lens_center_offset_y, 7, "Lens Center Offset y cm",
       "vorx_lens_center_offset_y_cm"},
      {lens_field::pixel_aspect, 8, "Pixel Aspect", "vorx_pixel_aspect"},
      {lens_field::distortion_mode, 9, "Distortion Mode", nullptr},
      {lens_field::distortion, 10, "Distortion", "Distortion"},
      {lens_field::anamorphic_squeeze, 11, "Anamorphic Squeeze", "Anamorphic Squeeze"},
      {lens_field::curvature_x, 12, "Curvature X", "Curvature X"},
      {lens_field::curvature_y, 13, "Curvature Y", "Curvature Y"},
      {lens_field::quartic_distortion, 14, "Quartic Distortion", "Quartic Distortion"},
  };
  // A field that is added without a row here stops the test before the loop, so the table has to
  // grow together with lens_field_count.
  ASSERT_EQ(std::size(cases), std::size_t(brax::lens_field_count));
  brax::lens_settings scratch;
  for (const spelling_case& c : cases) {
    SCOPED_TRACE(c.effect_name);
    EXPECT_EQ(brax::effect_index(c.field), c.effect_index);
    EXPECT_STREQ(brax::effect_name(c.field), c.effect_name);
    EXPECT_EQ(brax::field_of_effect_name(c.effect_name), c.field);
    // A field without a model identifier must have no number behind it either: number_of answers
    // with a null pointer, which a caller has to check before dereferencing.
    if (c.model_identifier == nullptr) {
      EXPECT_EQ(brax::model_identifier(c.field), nullptr);
      EXPECT_EQ(brax::number_of(scratch, c.field), nullptr);
    } else {
      EXPECT_STREQ(brax::model_identifier(c.field), c.model_identifier);
      EXPECT_EQ(brax::field_of_model_identifier(c.model_identifier), c.field);
    }
  }
  // Exact and case-sensitive, as the effect and the model are.
  for (const char* miss :
       {"distortion", "Distortion ", "FOV min", "", "vorx_custom_focus_distance_cm"}) {
    // Each miss goes through both lookups, since a name may be wrong for one and right for the
    // other. Besides wrong case and a trailing space, the list has an identifier with the vorx_
    // prefix that belongs to no field: the prefix alone must not match.
    EXPECT_FALSE(brax::field_of_effect_name(miss).has_value()) << miss;
    EXPECT_FALSE(brax::field_of_model_identifier(miss).has_value()) << miss;
  }
}

TEST(LensSettings, DefaultsAreTheEffectsSliderDefaults) {
  const brax::lens_settings lens;
  EXPECT_EQ(lens.focal_length_mm, 33.0);
  // 3.14 cut to 16.16: 205783 / 65536.
  EXPECT_EQ(lens.filmback_width_cm, 3.1399993896484375);
  EXPECT_EQ(lens.filmback_height_cm, 3.1399993896484375);
  EXPECT_EQ(lens.lens_center_offset_x_cm, 0.0);
  EXPECT_EQ(lens.lens_center_offset_y_cm, 0.0);
  EXPECT_EQ(lens.pixel_aspect, 1.0);
  // The FOV limits start out empty rather than zero, so a limit that was never set can be told
  // from one set to 0.
  EXPECT_FALSE(lens.fov_min.has_value());
  EXPECT_FALSE(lens.fov_max.has_value());
  EXPECT_EQ(lens.mode, brax::distortion_mode::remove);
  // The casts pin the numeric values of the modes, 1 and 2, so reordering the enumerators or
  // counting them from zero fails here.
  EXPECT_EQ(static_cast<int>(brax::distortion_mode::apply), 1);
  EXPECT_EQ(static_cast<int>(brax::distortion_mode::remove), 2);
  EXPECT_EQ(lens.distortion, 0.0);
  EXPECT_EQ(lens.anamorphic_squeeze, 1.0);
  EXPECT_EQ(lens.curvature_x, 0.0);
  EXPECT_EQ(lens.curvature_y, 0.0);
  EXPECT_EQ(lens.quartic_distortion, 0.0);
}

TEST(LensSettings, DoubleToFixedRoundsHalfAwayFromZeroWithinInt32) {
  struct rounding_case {
    double value;
    bool fits;
    std::int32_t raw;
  };
  // One raw unit of 16.16. It is a power of two, so multiplying by it is exact and the ties below
  // really lie on the half: -2.5 * step scales back to -2.5 and rounds away from zero to -3.
  const double step = 1.0 / 65536;
  const rounding_case cases[] = {
      {0.0, true, 0},
      {1.25, true, 81920},
      {3.14, true, 205783},  // 205783.04
      {0.5 * step, true, 1},
      {-0.5 * step, true, -1},
      {0.4999 * step, true, 0},
      {(0.5 - 0x1p-54) * step, true, 0},  // the largest double below one half: adding 0.5 gives 1
      {-2.5 * step, true, -3},
      {33.0, true, 2162688},
      {2147483647.0 * step, true, 2147483647},
      {2147483647.49 * step, true, 2147483647},
      {2147483647.5 * step, false, 0},  // would round to 2^31
      {-32768.0, true, -2147483647 - 1},
      {-2147483648.5 * step, false, 0},
      {std::numeric_limits<double>::quiet_NaN(), false, 0},
      {std::numeric_limits<double>::infinity(), false, 0},
      {-std::numeric_limits<double>::infinity(), false, 0},
  };
  for (const rounding_case& c : cases) {
    // The preset value shows whether a refused conversion writes: when the value does not fit, raw
    // must still be 12345 afterwards.
    std::int32_t raw = 12345;
    EXPECT_EQ(brax::double_to_fixed(c.value, raw), c.fits) << c.value;
    EXPECT_EQ(raw, c.fits ? c.raw : 12345) << c.value;
  }
  // The way back is exact, because a double holds any 32-bit integer divided by 65536. The raw
  // value -1 checks that the sign survives.
  EXPECT_EQ(brax::fixed_to_double(205783), 3.1399993896484375);
  EXPECT_EQ(brax::fixed_to_double(-1), -step);
}

// A model that records what it is told, in order, and refuses identifiers it was not built with.
class recording_model : public test_plugins::stub_plugin {
 public:
  explicit recording_model(bool with_coefficients)
      : stub_plugin("recording"), with_coefficients_(with_coefficients) {}
  // Holds refused identifiers too, whereas values holds only the accepted ones; comparing the two
  // shows what was tried and what was taken.
  std::vector<std::string> calls;
  std::map<std::string, double> values;

  using stub_plugin::set_parameter_value;
  // The call is recorded before the decision, so a refusal leaves a trace. Identifiers that begin
  // with the five characters vorx_ count as lens data and are accepted; the rest count as
  // coefficients and depend on the constructor's flag.
  bool set_parameter_value(const char* id, double v) override {
    calls.push_back(id);
    const bool lens_data = std::strncmp(id, "vorx_", 5) == 0;
    if (!lens_data && !with_coefficients_) return false;
    values[id] = v;
    return true;
  }
  // Puts a marker into the same list as the setters, which lets a test see whether initialization
  // came after the last value.
  bool initialize_parameters() override {
    calls.push_back("initialize");
    return true;
  }

 private:
  bool with_coefficients_;
};

TEST(LensSettings, SetLensGivesTheLensDataInCmThenTheCoefficientsThenInitializes) {
  // Every number set here differs from its default, so a field that set_lens passed on from a
  // default object would show.
  brax::lens_settings lens;
  lens.focal_length_mm = 35.0;
  lens.filmback_width_cm = 3.6;
  lens.filmback_height_cm = 2.4;
  lens.lens_center_offset_x_cm = 0.05;
  lens.lens_center_offset_y_cm = -0.03;
  lens.pixel_aspect = 1.1;
  lens.distortion = 0.1;
  lens.anamorphic_squeeze = 1.2;
  lens.curvature_x = 0.05;
  lens.curvature_y = -0.04;
  lens.quartic_distortion = 0.02;
  recording_model m(true);
  EXPECT_TRUE(brax::set_lens(m, lens));
  const std::vector<std::string> expected = {"vorx_focal_length_cm",
                                             "vorx_filmback_width_cm",
                                             "vorx_filmback_height_cm",
                                             "vorx_lens_center_offset_x_cm",
                                             "vorx_lens_center_offset_y_cm",
                                             "vorx_pixel_aspect",
                                             "Distortion",
                                             "Anamorphic Squeeze",
                                             "Curvature X",
                                             "Curvature Y",
                                             "Quartic Distortion",
                                             "initialize"};
  // Comparing whole lists checks the order and also that nothing else was sent, such as the FOV
  // limits or the mode.
  EXPECT_EQ(m.calls, expected);
  // operator[] inserts 0 for an identifier that never arrived; the expected values are all
  // nonzero, so a missing one still fails. The comparisons are exact: 3.6 is no multiple of
  // 1/65536 and must arrive without 16.16 rounding.
  EXPECT_EQ(m.values["vorx_focal_length_cm"], 3.5) << "35 mm is 3.5 cm";
  EXPECT_EQ(m.values["vorx_filmback_width_cm"], 3.6);
  EXPECT_EQ(m.values["vorx_lens_center_offset_y_cm"], -0.03);
  EXPECT_EQ(m.values["vorx_pixel_aspect"], 1.1);
  EXPECT_EQ(m.values["Anamorphic Squeeze"], 1.2);
  EXPECT_EQ(m.values["Curvature Y"], -0.04);
  // effect_value goes the other way, from the model's unit to the effect's: 3.5 cm becomes 35 mm,
  // while the filmback width is in cm on both sides and stays 3.6.
  EXPECT_EQ(brax::effect_value(3.5, lens_field::focal_length), 35.0);
  EXPECT_EQ(brax::effect_value(3.6, lens_field::filmback_width), 3.6);

  // A model without the coefficients takes the lens data and reports the refusal.
  recording_model bare(false);
  // The false comes from the refused coefficients, as this model's initialize_parameters returns
  // true. A refusal must not end the sequence: all six lens data values are stored and
  // initialization is still the last call.
  EXPECT_FALSE(brax::set_lens(bare, lens));
  EXPECT_EQ(bare.values.size(), 6u);
  EXPECT_EQ(bare.calls.back(), "initialize");
}

}  // namespace
