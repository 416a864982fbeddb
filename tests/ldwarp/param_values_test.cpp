#include "shot/param_values.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

namespace {

// A small table in the shape of the effect's: a slider with a positive range, two points, the mode
// popup and a coefficient slider with a symmetric range.
ldw::param_table effect_like_table() {
  ldw::param_table t;
  ldw::param_descriptor focal;
  focal.index = 1;
  focal.name = "Focal Length mm";
  focal.valid_min = 0;
  focal.valid_max = 65536000;
  focal.slider_default = 2162688;
  t.push_back(focal);
  ldw::param_descriptor fov_min;
  fov_min.index = 4;
  fov_min.name = "FOV Min";
  fov_min.kind = ldw::param_kind::point;
  t.push_back(fov_min);
  ldw::param_descriptor fov_max = fov_min;
  fov_max.index = 5;
  fov_max.name = "FOV Max";
  fov_max.x_default_percent = fov_max.y_default_percent = 100 * 65536;
  t.push_back(fov_max);
  ldw::param_descriptor mode;
  mode.index = 9;
  mode.name = "Distortion Mode";
  mode.kind = ldw::param_kind::popup;
  mode.choices = {"Apply Distortion", "Remove Distortion"};
  mode.popup_default = 2;
  t.push_back(mode);
  ldw::param_descriptor distortion;
  distortion.index = 10;
  distortion.name = "Distortion";
  distortion.valid_min = -655360;
  distortion.valid_max = 655360;
  t.push_back(distortion);
  return t;
}

class ParamValues : public ::testing::Test {
 protected:
  ldw::param_table table = effect_like_table();

  ldw::result<ldw::param_value> text(const std::string& name, const std::string& value) {
    return ldw::parse_param_text(**ldw::find_param(table, name), value);
  }
};

TEST_F(ParamValues, SlidersRoundToFixedPointWithinTheValidRange) {
  struct slider_case {
    const char* name;
    const char* value;
    std::int32_t raw;
  };
  const slider_case cases[] = {
      {"Focal Length mm", "35", 2293760},
      {"Focal Length mm", " 1000 ", 65536000},  // the upper bound itself
      {"Focal Length mm", "-0.000001", 0},      // rounds onto the lower bound: accepted
      {"Distortion", "-0.05", -3277},
      {"Distortion", "-10", -655360},
      {"Distortion", "0.00003814697265625", 3},  // 2.5 units: half away from zero
  };
  for (const slider_case& c : cases) {
    ldw::result<ldw::param_value> v = text(c.name, c.value);
    ASSERT_TRUE(v.ok()) << c.name << "=" << c.value << ": " << v.message();
    EXPECT_EQ(v->kind, ldw::param_kind::slider);
    EXPECT_EQ(v->slider, c.raw) << c.name << "=" << c.value;
  }
}

TEST_F(ParamValues, SliderOutsideTheValidRangeNamesTheRange) {
  struct bad_case {
    const char* name;
    const char* value;
    const char* range;
  };
  const bad_case cases[] = {
      {"Focal Length mm", "1000.00001", "0 .. 1000"},  // 65536000.66 rounds to one unit above
      {"Focal Length mm", "-1", "0 .. 1000"},
      {"Distortion", "10.5", "-10 .. 10"},
      {"Distortion", "-1e9", "-10 .. 10"},
  };
  for (const bad_case& c : cases) {
    ldw::result<ldw::param_value> v = text(c.name, c.value);
    ASSERT_FALSE(v.ok()) << c.name << "=" << c.value;
    EXPECT_NE(v.message().find(c.name), std::string::npos) << v.message();
    EXPECT_NE(v.message().find(c.range), std::string::npos) << v.message();
  }
}

TEST_F(ParamValues, PointsAndPopups) {
  ldw::result<ldw::param_value> p = text("FOV Min", "10.5, 20");
  ASSERT_TRUE(p.ok()) << p.message();
  EXPECT_EQ(p->kind, ldw::param_kind::point);
  EXPECT_EQ(p->x, 688128);
  EXPECT_EQ(p->y, 1310720);
  p = text("FOV Max", "-5,-0.25");
  ASSERT_TRUE(p.ok()) << p.message();
  EXPECT_EQ(p->x, -327680);
  EXPECT_EQ(p->y, -16384);

  struct popup_case {
    const char* value;
    int choice;
  };
  for (const popup_case& c :
       {popup_case{"Apply Distortion", 1}, popup_case{"Remove Distortion", 2},
        popup_case{"remove distortion", 2}, popup_case{"1", 1}, popup_case{"2", 2}}) {
    ldw::result<ldw::param_value> v = text("Distortion Mode", c.value);
    ASSERT_TRUE(v.ok()) << c.value << ": " << v.message();
    EXPECT_EQ(v->kind, ldw::param_kind::popup);
    EXPECT_EQ(v->choice, c.choice) << c.value;
  }
}

TEST_F(ParamValues, UnparsableValuesNameTheParameterAndTheValue) {
  struct bad_case {
    const char* name;
    const char* value;
  };
  const bad_case cases[] = {
      {"Focal Length mm", "abc"},  {"Focal Length mm", "3,5"},
      {"FOV Min", "12"},           {"FOV Min", "1,2,3"},
      {"FOV Min", "a,2"},          {"FOV Max", "1,40000"},  // beyond what 16.16 holds
      {"Distortion Mode", "0"},    {"Distortion Mode", "3"},
      {"Distortion Mode", "Both"}, {"Distortion Mode", "99999999999"},
  };
  for (const bad_case& c : cases) {
    ldw::result<ldw::param_value> v = text(c.name, c.value);
    ASSERT_FALSE(v.ok()) << c.name << "=" << c.value;
    EXPECT_NE(v.message().find(c.name), std::string::npos) << v.message();
  }
  EXPECT_NE(text("Distortion Mode", "3").message().find("\"Remove Distortion\" (2)"),
            std::string::npos);
}

TEST_F(ParamValues, AssignmentsFindTheirParameterByExactName) {
  ldw::param_settings s;
  ASSERT_TRUE(ldw::apply_assignment(table, "Focal Length mm=50", s).ok());
  ASSERT_TRUE(ldw::apply_assignment(table, "FOV Max=1920,1080", s).ok());
  EXPECT_EQ(s.at(1).slider, 3276800);
  EXPECT_EQ(s.at(5).x, 1920 * 65536);
  EXPECT_EQ(s.at(5).y, 1080 * 65536);

  ldw::status unknown = ldw::apply_assignment(table, "Focus=3", s);
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.message().find("\"Focus\""), std::string::npos);
  ldw::status wrong_case = ldw::apply_assignment(table, "focal length mm=3", s);
  ASSERT_FALSE(wrong_case.ok());
  EXPECT_NE(wrong_case.message().find("did you mean \"Focal Length mm\""), std::string::npos);
  ldw::status no_value = ldw::apply_assignment(table, "Focal Length mm", s);
  ASSERT_FALSE(no_value.ok());
  EXPECT_NE(no_value.message().find("NAME=VALUE"), std::string::npos);
  EXPECT_EQ(s.size(), 2u) << "a refused assignment changes nothing";
}

class LensFile : public ParamValues {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          (std::string("ldwarp_lens_") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string file(const std::string& content) {
    std::string path = (dir / "lens.json").string();
    std::ofstream(path) << content;
    return path;
  }
};

TEST_F(LensFile, ReadsEveryKindAndTheCommandLineWins) {
  std::string path = file(R"({"Focal Length mm": 50, "FOV Max": [1920.5, 1080],
      "Distortion Mode": "Apply Distortion", "Distortion": -0.05})");
  ldw::result<ldw::param_settings> s =
      ldw::collect_settings(table, path, {"Focal Length mm=35", "Distortion Mode=2"});
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(s->at(1).slider, 2293760);  // 35 from the command line, not 50
  EXPECT_EQ(s->at(5).x, 125861888);     // 1920.5 * 65536
  EXPECT_EQ(s->at(5).y, 70778880);
  EXPECT_EQ(s->at(9).choice, 2);
  EXPECT_EQ(s->at(10).slider, -3277);  // -3276.8 from the file
  EXPECT_EQ(s->count(4), 0u);
}

TEST_F(LensFile, ErrorsNameTheFileAndTheParameter) {
  struct bad_case {
    const char* content;
    const char* in_message;
  };
  const bad_case cases[] = {
      {R"({"FOV Max": 1920})", "FOV Max"},
      {R"({"FOV Max": [1920]})", "FOV Max"},
      {R"({"Focal Length mm": [1, 2]})", "Focal Length mm"},
      {R"({"Focal Length mm": 2000})", "0 .. 1000"},
      {R"({"Focal Length mm": true})", "Focal Length mm"},
      {R"({"Distortion Mode": 1.5})", "Distortion Mode"},
      {R"({"Squeeze": 1})", "\"Squeeze\""},
      {R"([1, 2])", "JSON object"},
      {"{\n\"Distortion\": 0.1,\n}", "line 3"},  // the parser's position
  };
  for (const bad_case& c : cases) {
    std::string path = file(c.content);
    ldw::result<ldw::param_settings> s = ldw::collect_settings(table, path, {});
    ASSERT_FALSE(s.ok()) << c.content;
    EXPECT_NE(s.message().find(path), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(c.in_message), std::string::npos) << s.message();
  }
  ldw::result<ldw::param_settings> missing =
      ldw::collect_settings(table, (dir / "none.json").string(), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find("none.json"), std::string::npos);
}

TEST(PointDefaults, PercentOfTheLayerInLayerPixels) {
  struct default_case {
    std::int32_t percent;
    int size;
    std::int32_t pixels;
  };
  const default_case cases[] = {
      {100 * 65536, 1920, 1920 * 65536},
      {50 * 65536, 640, 320 * 65536},
      {50 * 65536, 641, 21004288},  // 320.5 pixels
      {0, 1920, 0},
      {1, 50, 1},  // 0.5 units: half away from zero
      {1, 49, 0},  // 0.49 units
      {-1, 50, -1},
  };
  for (const default_case& c : cases)
    EXPECT_EQ(ldw::point_default_pixels(c.percent, c.size), c.pixels)
        << c.percent << "% of " << c.size;
}

TEST_F(ParamValues, EffectiveValuesFallBackToDefaults) {
  ldw::param_settings s;
  ASSERT_TRUE(ldw::apply_assignment(table, "FOV Min=3,4", s).ok());
  const ldw::param_descriptor& fov_min = table[1];
  const ldw::param_descriptor& fov_max = table[2];
  EXPECT_EQ(ldw::effective_value(fov_min, s, 100, 50).x, 3 * 65536);
  ldw::param_value max = ldw::effective_value(fov_max, s, 100, 50);
  EXPECT_EQ(max.x, 100 * 65536);
  EXPECT_EQ(max.y, 50 * 65536);
  EXPECT_EQ(ldw::effective_value(table[0], s, 100, 50).slider, 2162688);
  EXPECT_EQ(ldw::effective_value(table[3], s, 100, 50).choice, 2);
}

}  // namespace

// Values keyed by frame: read from a lens file beside plain ones, then worked out per frame. The
// expected values are the formula r0 + (r1 - r0) (f - f0) / (f1 - f0) on the 16.16 values, rounded
// to the nearest integer.
TEST_F(LensFile, KeyedValuesAreLinearBetweenKeysAndHeldOutside) {
  std::string path = file(R"({"Focal Length mm": {"1001": 35, "1100": 50},
      "FOV Max": {"1": [100, 50], "3": [101, 52]},
      "Distortion Mode": {"10": "Apply Distortion", "20": 2}, "Distortion": 0.1})");
  ldw::param_settings s;
  ldw::keyed_settings keyed;
  ASSERT_TRUE(ldw::apply_lens_file(table, path, s, &keyed).ok());
  EXPECT_EQ(s.size(), 1u) << "only Distortion is plain";
  ASSERT_EQ(keyed.size(), 3u);
  const ldw::param_keys& focal = keyed.at(1);
  auto expected_focal = [](int f) {
    return std::llround(35.0 * 65536 + 15.0 * 65536 * (f - 1001) / 99.0);
  };
  struct slider_case {
    int frame;
    long long raw;
  };
  for (const slider_case& c :
       {slider_case{900, 35 * 65536}, slider_case{1001, 35 * 65536},
        slider_case{1002, expected_focal(1002)}, slider_case{1050, expected_focal(1050)},
        slider_case{1099, expected_focal(1099)}, slider_case{1100, 50 * 65536},
        slider_case{5000, 50 * 65536}})
    EXPECT_EQ(ldw::value_at(focal, c.frame).slider, c.raw) << "frame " << c.frame;
  // Halfway between 100 and 101 is 100.5 exactly; 50 -> 52 passes 51 at frame 2.
  const ldw::param_value p2 = ldw::value_at(keyed.at(5), 2);
  EXPECT_EQ(p2.x, 100 * 65536 + 32768);
  EXPECT_EQ(p2.y, 51 * 65536);
  // A choice holds from its key to the next.
  const ldw::param_keys& mode = keyed.at(9);
  EXPECT_EQ(ldw::value_at(mode, 5).choice, 1);
  EXPECT_EQ(ldw::value_at(mode, 19).choice, 1);
  EXPECT_EQ(ldw::value_at(mode, 20).choice, 2);

  // Without a place for keys, and with keys that are not frames or values out of range, the file
  // is refused and names what is wrong.
  ldw::param_settings plain;
  EXPECT_FALSE(ldw::apply_lens_file(table, path, plain).ok());
  struct bad_case {
    const char* content;
    const char* in_message;
  };
  for (const bad_case& c : {bad_case{R"({"Distortion": {"one": 0.1}})", "\"one\""},
                            bad_case{R"({"Distortion": {"1.5": 0.1}})", "\"1.5\""},
                            bad_case{R"({"Distortion": {}})", "no keys"},
                            bad_case{R"({"Distortion": {"7": 20}})", "at frame 7"}}) {
    ldw::keyed_settings k;
    ldw::status st = ldw::apply_lens_file(table, file(c.content), plain, &k);
    ASSERT_FALSE(st.ok()) << c.content;
    EXPECT_NE(st.message().find(c.in_message), std::string::npos) << st.message();
  }
}
