// The classic plug-in's own table: name, parameter types, defaults and ranges.
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using lens_test::classic_plugin;

// The name has 20 characters at indices 0 to 19, so its zero lands on index 20 and the call fills
// 21 bytes. Index 21 must still hold the '#' of the fill, so a copy that padded the rest of the
// buffer would fail here.
TEST(ClassicPlugin, ModelNameIs21BytesWithItsZero) {
  classic_plugin p;
  char buffer[1000];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_TRUE(p.get_model_name(buffer));
  EXPECT_STREQ(buffer, "ZEV Classic LD Model");
  EXPECT_EQ(buffer[20], '\0');
  EXPECT_EQ(buffer[21], '#');
}

struct coefficient_row {
  const char* identifier;
  double default_value, lower, upper;
};

TEST(ClassicPlugin, CoefficientTable) {
  const coefficient_row rows[] = {
      {"Distortion", 0.0, -0.5, 0.5},         {"Anamorphic Squeeze", 1.0, 0.25, 4.0},
      {"Curvature X", 0.0, -0.5, 0.5},        {"Curvature Y", 0.0, -0.5, 0.5},
      {"Quartic Distortion", 0.0, -0.5, 0.5},
  };
  classic_plugin p;
  vorx_ld_plugin& plugin = p;
  // The same i picks the row, the parameter name and the model's coefficient, so the loop also
  // fixes that names and coefficients share one order. Reordering one without the other breaks it.
  for (int i = 0; i < 5; ++i) {
    const coefficient_row& row = rows[i];
    char name[1000];
    ASSERT_TRUE(plugin.get_parameter_name(i, name));
    EXPECT_STREQ(name, row.identifier);
    int type = -1;
    EXPECT_TRUE(plugin.get_parameter_type(row.identifier, type));
    EXPECT_EQ(type, param_type_coefficient) << row.identifier;
    // -99 occurs in no row, so a call that returns true without writing its output fails the
    // comparison. The comparisons can be exact because 0.25, 0.5, 1 and 4 have exact binary forms.
    double v = -99;
    EXPECT_TRUE(plugin.get_parameter_default_value(row.identifier, v));
    EXPECT_EQ(v, row.default_value) << row.identifier;
    double lower = -99, upper = -99;
    EXPECT_TRUE(plugin.get_parameter_range(row.identifier, lower, upper));
    EXPECT_EQ(lower, row.lower) << row.identifier;
    EXPECT_EQ(upper, row.upper) << row.identifier;
    // The model starts at the table's defaults: an identity map.
    EXPECT_EQ(p.model.get_coeff(i), row.default_value);
  }
}

// Neither a default nor a range for `id`, and both refusals leave their outputs as they were.
void expect_no_default_or_range(vorx_ld_plugin& plugin, const char* id) {
  double v = -99, lower = -99, upper = -99;
  EXPECT_FALSE(plugin.get_parameter_default_value(id, v)) << '"' << id << '"';
  EXPECT_EQ(v, -99);
  EXPECT_FALSE(plugin.get_parameter_range(id, lower, upper)) << '"' << id << '"';
  EXPECT_EQ(lower, -99);
  EXPECT_EQ(upper, -99);
}

TEST(ClassicPlugin, LensParametersHaveTypeOneAndNoDefaultOrRange) {
  const char* identifiers[] = {"vorx_focal_length_cm",         "vorx_filmback_width_cm",
                               "vorx_filmback_height_cm",      "vorx_lens_center_offset_x_cm",
                               "vorx_lens_center_offset_y_cm", "vorx_pixel_aspect"};
  classic_plugin p;
  vorx_ld_plugin& plugin = p;
  for (const char* id : identifiers) {
    int type = -1;
    EXPECT_TRUE(plugin.get_parameter_type(id, type));
    EXPECT_EQ(type, param_type_double) << id;
    expect_no_default_or_range(plugin, id);
  }
}

TEST(ClassicPlugin, UnknownIdentifiersAreRefusedAndOutputsKept) {
  // Near misses of real identifiers: another case, a blank before or after, a mere prefix, the
  // empty string. They pass only if the lookup compares whole strings and respects case.
  const char* unknown[] = {"vorx_custom_focus_distance_cm",
                           "distortion",
                           "Distortion ",
                           " Distortion",
                           "Anamorphic",
                           "Vorx_pixel_aspect",
                           ""};
  classic_plugin p;
  vorx_ld_plugin& plugin = p;
  for (const char* id : unknown) {
    int type = -1;
    EXPECT_FALSE(plugin.get_parameter_type(id, type)) << '"' << id << '"';
    EXPECT_EQ(type, -1);
    expect_no_default_or_range(plugin, id);
    EXPECT_FALSE(plugin.set_parameter_value(id, 0.125));
  }
}

TEST(ClassicPlugin, OtherValueKindsAreTheInterfaceDefaults) {
  classic_plugin p;
  // Unlike the double form, which keeps its output on refusal, the int form returns false and
  // still overwrites the output: 5 becomes 0.
  int i = 5;
  EXPECT_FALSE(p.get_parameter_default_value("Distortion", i));
  EXPECT_EQ(i, 0);
  // The argument's type selects the overload: 1, true and 'c' are refused, while a double for the
  // same identifier is stored. Setting one therefore takes 1.0, and the coefficient read below
  // shows that no converted value slipped through.
  EXPECT_FALSE(p.set_parameter_value("Distortion", 1));
  EXPECT_FALSE(p.set_parameter_value("Distortion", true));
  EXPECT_FALSE(p.set_parameter_value("Distortion", 'c'));
  EXPECT_EQ(p.model.get_coeff(0), 0.0);
  EXPECT_FALSE(p.provides_parameter_derivatives());
}

TEST(ClassicPlugin, DefaultsMapEveryPointToItself) {
  // Created and deleted through the interface pointer, which needs a virtual destructor in the
  // interface.
  vorx_ld_plugin* plugin = new classic_plugin;
  // Lens data only: the coefficients keep the model's own defaults.
  brax::set_lens_data(*plugin, test_lenses::make(3.6, 2.4, 0.1, -0.2, {0.0, 1.0, 0.0, 0.0, 0.0}));
  // Must follow the lens data: it computes the filmback radius, which is 0 until then and would
  // make the mappings non-finite.
  plugin->initialize_parameters();
  const double points[][2] = {{0.5, 0.5}, {0, 0}, {1, 1}, {0.13, 0.77}, {-0.2, 1.3}};
  for (const auto& pt : points) {
    double x = -1, y = -1;
    EXPECT_TRUE(plugin->undistort(pt[0], pt[1], x, y));
    EXPECT_NEAR(x, pt[0], 1e-15);
    EXPECT_NEAR(y, pt[1], 1e-15);
    EXPECT_TRUE(plugin->distort(pt[0], pt[1], x, y));
    EXPECT_NEAR(x, pt[0], 1e-15);
    EXPECT_NEAR(y, pt[1], 1e-15);
  }
  delete plugin;
}

}  // namespace
