/*
 * Tests how a lens model is set up, how one setting is parsed from text and how a stream of points
 * is mapped, using a fake model in place of a real one. The fake logs the set and initialize calls
 * it receives, so the setup tests can compare order as well as final values. The mapping tests
 * rely on its simple formulas, whose results can be worked out by hand and compared as exact text.
 */
#include "lens_files/lens_map.h"

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A model that records what it is told and maps by simple formulas: undistort (x, y) -> (x / 3,
// 2 y), distort (x, y) -> (x + 1, y - 1). "Steps" is its one integer parameter.
class recording_model : public vorx_ld_plugin {
 public:
  std::vector<std::string> calls;
  std::map<std::string, double> values;

  bool get_model_name(char* name) override {
    std::strcpy(name, "recording");
    return true;
  }
  bool get_num_parameters(int& n) override {
    n = 2;
    return true;
  }
  bool get_parameter_name(int i, char* id) override {
    std::strcpy(id, i == 0 ? "Distortion" : "Steps");
    return true;
  }
  // The answer here decides which settings can be accepted: false means the identifier is unknown.
  // The custom focus distance is left out of the prefix match below, so it is refused just like a
  // misspelt name.
  bool get_parameter_type(const char* id, int& type) override {
    std::string s(id);
    if (s == "Steps") {
      type = param_type_int;
      return true;
    }
    if (s == "Distortion") {
      type = param_type_coefficient;
      return true;
    }
    if (s.rfind("vorx_", 0) == 0 && s != "vorx_custom_focus_distance_cm") {
      type = param_type_double;
      return true;
    }
    return false;
  }
  using vorx_ld_plugin::get_parameter_default_value;
  bool get_parameter_default_value(const char*, double& v) override {
    v = 0;
    return true;
  }
  bool get_parameter_range(const char*, double&, double&) override { return false; }
  using vorx_ld_plugin::set_parameter_value;
  bool set_parameter_value(const char* id, double v) override {
    calls.push_back(std::string("set ") + id);
    values[id] = v;
    return true;
  }
  // The "set int " prefix is the only trace of which overload ran, since the value itself is
  // widened to double: 4 is stored as 4.0.
  bool set_parameter_value(const char* id, int v) override {
    calls.push_back(std::string("set int ") + id);
    values[id] = v;
    return true;
  }
  bool initialize_parameters() override {
    calls.push_back("initialize");
    return true;
  }
  // Dividing by 3 gives values with no finite binary form, so output printed with too few digits
  // would show.
  bool undistort(double x0, double y0, double& x1, double& y1) override {
    x1 = x0 / 3;
    y1 = 2 * y0;
    return true;
  }
  using vorx_ld_plugin::distort;
  bool distort(double x0, double y0, double& x1, double& y1) override {
    x1 = x0 + 1;
    y1 = y0 - 1;
    return true;
  }
};

TEST(ConfigureModel, LensDefaultsFirstThenTheUserThenInitialize) {
  recording_model m;
  ldw::status s =
      ldw::configure_model(m, {{"vorx_filmback_width_cm", 3.6}, {"Distortion", 0.1}, {"Steps", 4}});
  ASSERT_TRUE(s.ok()) << s.message();
  // The filmback width appears twice: first as a default, then as the user's 3.6, which overwrites
  // it in the map.
  const std::vector<std::string> expected = {"set vorx_focal_length_cm",
                                             "set vorx_filmback_width_cm",
                                             "set vorx_filmback_height_cm",
                                             "set vorx_lens_center_offset_x_cm",
                                             "set vorx_lens_center_offset_y_cm",
                                             "set vorx_pixel_aspect",
                                             "set vorx_filmback_width_cm",
                                             "set Distortion",
                                             "set int Steps",
                                             "initialize"};
  EXPECT_EQ(m.calls, expected);
  EXPECT_EQ(m.values["vorx_filmback_width_cm"], 3.6) << "the user's value wins";
  // The effect's defaults as it hands them over: 33 mm as 3.3 cm, 205783 / 65536 cm.
  EXPECT_EQ(m.values["vorx_focal_length_cm"], 3.3);
  // The divisor is a power of two, so the quotient is exact in a double and can be compared
  // without a tolerance.
  EXPECT_EQ(m.values["vorx_filmback_height_cm"], 3.1399993896484375);
  EXPECT_EQ(m.values["vorx_pixel_aspect"], 1.0);
}

TEST(ConfigureModel, RefusedIdentifiersAndValuesAreNamed) {
  struct bad_case {
    ldw::model_setting setting;
    const char* in_message;
  };
  // One case for each kind of refusal: an identifier the model does not know, one differing only
  // in case, and a fraction for an integer parameter.
  const bad_case cases[] = {
      {{"vorx_custom_focus_distance_cm", 100}, "\"vorx_custom_focus_distance_cm\""},
      {{"distortion", 0.1}, "\"distortion\""},
      {{"Steps", 2.5}, "whole number"},
  };
  for (const bad_case& c : cases) {
    recording_model m;
    ldw::status s = ldw::configure_model(m, {c.setting});
    ASSERT_FALSE(s.ok()) << c.setting.identifier;
    EXPECT_NE(s.message().find(c.in_message), std::string::npos) << s.message();
    // Settings may already have been made before the refusal, so the log need not be empty;
    // empty() is tested first because back() on an empty vector is undefined.
    EXPECT_TRUE(m.calls.empty() || m.calls.back() != "initialize");
  }
}

TEST(ParseModelSetting, IdentifierEqualsFiniteNumber) {
  // Blanks around the equals sign are dropped, while the one inside the name is kept.
  ldw::result<ldw::model_setting> s = ldw::parse_model_setting("Anamorphic Squeeze = 1.25");
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(s->identifier, "Anamorphic Squeeze");
  EXPECT_EQ(s->value, 1.25);
  for (const char* bad : {"Distortion", "=1", "Distortion=", "Distortion=x", "Distortion=nan",
                          "Distortion=1e999", "Distortion=1 2"})
    EXPECT_FALSE(ldw::parse_model_setting(bad).ok()) << bad;
}

TEST(MapPoints, EachLineMappedInTheChosenDirectionWithSeventeenDigits) {
  recording_model m;
  // Comments and blank lines give no output; commas, tabs and spaces all separate. The last line,
  // -3 and 6, becomes -3 / 3 = -1 and 2 * 6 = 12.
  std::istringstream in("1 2\n# a comment\n\n0.5,0.25\n  -3 ,\t6  \n");
  std::ostringstream out;
  ASSERT_TRUE(ldw::map_points(m, false, in, out, "points.txt").ok());
  EXPECT_EQ(out.str(), "0.33333333333333331 4\n0.16666666666666666 0.5\n-1 12\n");

  // Passing true selects distort: 0.1 + 1 and 0.2 - 1, whose rounding shows at seventeen digits.
  std::istringstream in2("0.1\t0.2\n");
  std::ostringstream out2;
  ASSERT_TRUE(ldw::map_points(m, true, in2, out2, "points.txt").ok());
  EXPECT_EQ(out2.str(), "1.1000000000000001 -0.80000000000000004\n");
}

TEST(MapPoints, ABadLineStopsTheRunAndIsNamedByNumber) {
  for (const char* bad : {"0.5", "0.5,", "a b", "nan 1", "1e999 0", "1,2,3", "1 2 3", ","}) {
    recording_model m;
    // The bad line is third because the comment line counts too, hence the ":3: " expected below.
    std::istringstream in(std::string("0 0\n# fine\n") + bad + "\n0 0\n");
    std::ostringstream out;
    ldw::status s = ldw::map_points(m, false, in, out, "points.txt");
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.message().rfind("points.txt:3: ", 0), 0u) << s.message();
    EXPECT_EQ(out.str(), "0 0\n") << "lines before the bad one are mapped, none after";
  }
}

}  // namespace
