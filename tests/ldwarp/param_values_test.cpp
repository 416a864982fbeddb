#include "lens_files/param_values.h"

#include <cerrno>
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
    EXPECT_EQ(s.kind(), ldw::error_kind::invalid_argument)
        << "a bad value in a file is a bad value";
    EXPECT_EQ(s.errno_value(), 0);
  }
  // Files that cannot be read: the file system's kind, errno and path, through collect_settings.
  std::ofstream((dir / "plain").string()) << "{}";
  std::filesystem::create_directories(dir / "folder.json");
  struct unreadable_case {
    std::string file;
    std::string message;
    ldw::error_kind kind;
    int errno_value;
  };
  const unreadable_case unreadable[] = {
      {(dir / "none.json").string(),
       "cannot open lens file \"" + (dir / "none.json").string() + "\"", ldw::error_kind::not_found,
       ENOENT},
      {(dir / "plain/none.json").string(),
       "cannot open lens file \"" + (dir / "plain/none.json").string() + "\"",
       ldw::error_kind::not_a_directory, ENOTDIR},
      {(dir / "folder.json").string(),
       "cannot open lens file \"" + (dir / "folder.json").string() + "\": it is a folder",
       ldw::error_kind::is_a_directory, EISDIR},
  };
  for (const unreadable_case& c : unreadable) {
    ldw::result<ldw::param_settings> s = ldw::collect_settings(table, c.file, {"Distortion=0.1"});
    ASSERT_FALSE(s.ok()) << c.file;
    EXPECT_EQ(s.message(), c.message);
    EXPECT_EQ(ldw::kind_name(s.kind()), std::string(ldw::kind_name(c.kind))) << c.file;
    EXPECT_EQ(s.errno_value(), c.errno_value) << c.file;
    EXPECT_EQ(s.path(), c.file);
  }
}

// An integer beyond what 16.16 can hold is refused in the words a real number of that size gets,
// the most negative int64 included (its magnitude has no int64, so it once came back as 0).
TEST_F(LensFile, IntegersBeyondTheFixedPointRangeAreRefusedLikeReals) {
  const char* const too_large[] = {
      R"({"Distortion": -9223372036854775808})",
      R"({"Distortion": 9223372036854775807})",
      R"({"Distortion": 18446744073709551615})",
      R"({"Distortion": -137438953473})",  // -(2^37 + 1)
      R"({"Distortion": -1e19})",          // the same sizes as reals
      R"({"Distortion": 1.8e19})",
      R"({"FOV Max": [-9223372036854775808, 0]})",
      R"({"FOV Max": [0, -9223372036854775808]})",
  };
  for (const char* content : too_large) {
    ldw::result<ldw::param_settings> s = ldw::collect_settings(table, file(content), {});
    ASSERT_FALSE(s.ok()) << content;
    EXPECT_NE(s.message().find("number too large"), std::string::npos) << s.message();
  }
  // Within the range, an integer is its value times 65536: -10 is the lower bound itself.
  ldw::result<ldw::param_settings> bound =
      ldw::collect_settings(table, file(R"({"Distortion": -10})"), {});
  ASSERT_TRUE(bound.ok()) << bound.message();
  EXPECT_EQ(bound->at(10).slider, -655360);
}

TEST_F(LensFile, AParameterGivenTwiceIsRefused) {
  const char* const repeated[] = {
      R"({"Distortion": 0.1, "Distortion": 0.2})",
      R"({"Distortion": 0.1, "FOV Max": [1, 2], "Distortion": 0.1})",  // even with equal values
  };
  for (const char* content : repeated) {
    ldw::result<ldw::param_settings> s = ldw::collect_settings(table, file(content), {});
    ASSERT_FALSE(s.ok()) << content;
    EXPECT_NE(s.message().find("\"Distortion\" is given more than once"), std::string::npos)
        << s.message();
  }
  // Equal keys inside a value are not parameters, and the same name in another letter case is
  // another (unknown) name, not a repetition.
  ldw::result<ldw::param_settings> nested =
      ldw::collect_settings(table, file(R"({"FOV Max": [{"a": 1, "a": 2}, 2]})"), {});
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.message().find("more than once"), std::string::npos) << nested.message();
  ldw::result<ldw::param_settings> other_case =
      ldw::collect_settings(table, file(R"({"Distortion": 0.1, "distortion": 0.2})"), {});
  ASSERT_FALSE(other_case.ok());
  EXPECT_NE(other_case.message().find("did you mean"), std::string::npos) << other_case.message();
}

// A message quotes the first 64 characters of a value and then "...", however long or deeply
// nested the value: 100,000 nested arrays once overflowed the stack while the message was built.
TEST_F(LensFile, MessagesShowABoundedExcerptOfTheValue) {
  const std::size_t n = 100000;
  const std::string deep = std::string(n, '[') + std::string(n, ']');
  const std::string digits(100000, '7');
  std::string numbers_1_to_30 = "1";
  for (int i = 2; i <= 30; ++i)
    numbers_1_to_30 += ", " + std::to_string(i);
  struct excerpt_case {
    std::string content;
    std::string excerpt;  // what the message shows of the value
  };
  const excerpt_case cases[] = {
      {"{\"Distortion\": " + deep + "}", std::string(64, '[') + "..."},
      {"{\"FOV Max\": " + deep + "}", std::string(64, '[') + "..."},
      {"{\"Distortion Mode\": " + deep + "}", std::string(64, '[') + "..."},
      // A string is shown without its quotes from the text form's own excerpt.
      {"{\"Distortion\": \"" + digits + "x\"}", "\"" + std::string(64, '7') + "...\""},
      // [1,2,...] as dump() writes it, cut after 64 characters.
      // [1, ..., 30] is 82 characters as dump() writes it: "[", "1," to "9," and "10," to "24,"
      // are the first 1 + 18 + 45 = 64.
      {"{\"FOV Max\": [" + numbers_1_to_30 + "]}",
       "got [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,..."},
      {"{\"" + digits + "\": 1}", "\"" + std::string(64, '7') + "...\""},
  };
  for (const excerpt_case& c : cases) {
    const std::string path = file(c.content);
    ldw::result<ldw::param_settings> s = ldw::collect_settings(table, path, {});
    ASSERT_FALSE(s.ok()) << c.content.substr(0, 80);
    EXPECT_NE(s.message().find(c.excerpt), std::string::npos) << s.message();
    EXPECT_LT(s.message().size(), path.size() + 400) << s.message();
  }

  // The command line's text form: the number and the whole assignment.
  ldw::param_settings settings;
  ldw::status number = ldw::apply_assignment(table, "Distortion=" + digits, settings);
  ASSERT_FALSE(number.ok());
  EXPECT_NE(number.message().find("\"" + std::string(64, '7') + "...\" is too large"),
            std::string::npos)
      << number.message();
  ldw::status no_equals = ldw::apply_assignment(table, digits, settings);
  ASSERT_FALSE(no_equals.ok());
  EXPECT_LT(no_equals.message().size(), 400u) << no_equals.message();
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
