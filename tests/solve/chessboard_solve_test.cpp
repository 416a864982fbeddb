// `ldwarp solve --chessboard` against lenses that `ldwarp render` itself applied to boards made
// here: the solve must find the lens again.
//
// Tolerances. The truth is exact in 16.16, the solved values are 16.16 too. A coefficient error
// of 1e-3 moves a corner at the frame's edge (lens radius ~1) by up to ~1e-3 of the half diagonal,
// about 0.5 px at 960 x 540: far more than the corner noise left after cornerSubPix on these
// antialiased, bilinearly resampled boards (a few hundredths of a pixel), so the bound 1e-3 is
// what the views determine with room to spare, and a wrong convention (half-pixel offsets, the
// sign of y) misses it. The residual bound 0.05 px RMS is that corner noise.
#include <string>
#include <vector>

#include "solve_fixture.h"

namespace {

using ldw_test::ToolTest;
using namespace solve_test;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr int kColumns = 13;  // inner corners
constexpr int kRows = 7;
const std::string kBoard = "13x7";
// 16:9 and exact in 16.16.
const std::string kFilmback = "3.25x1.828125";

// Two poses, tilted and turned different ways, together reaching most of the frame.
const board_pose kPoses[] = {
    {480.0, 270.0, 49.0, 0.12, 0.00025, -0.0002},
    {486.0, 262.0, 46.0, -0.17, -0.0003, 0.00035},
    {310.0, 275.0, 33.0, 0.5, 0.0003, 0.0001},
    {650.0, 265.0, 33.0, -0.5, -0.0003, 0.0001},
};

struct lens_case {
  const char* label;
  std::map<std::string, double> truth;  // every value exact in 16.16
  // Further arguments. An anamorphic lens's squeeze is known from its make; from straight lines it
  // is barely determined (it only divides the correction in x), so it is held at its value.
  std::string args;
};

const std::vector<lens_case>& lens_cases() {
  static const std::vector<lens_case> cases = {
      {"barrel",
       {{"Distortion", 0.0625},
        {"Quartic Distortion", 0.015625},
        {"Lens Center Offset x cm", 0.03125},
        {"Lens Center Offset y cm", -0.0234375}},
       ""},
      {"pincushion",
       {{"Distortion", -0.046875},
        {"Quartic Distortion", -0.0078125},
        {"Lens Center Offset x cm", -0.046875},
        {"Lens Center Offset y cm", 0.015625}},
       ""},
      {"anamorphic",
       {{"Distortion", 0.046875},
        {"Anamorphic Squeeze", 1.5},
        {"Curvature X", 0.03125},
        {"Curvature Y", -0.0234375},
        {"Quartic Distortion", 0.0078125},
        {"Lens Center Offset x cm", 0.015625},
        {"Lens Center Offset y cm", 0.0078125}},
       "--param \"Anamorphic Squeeze=1.5\""},
  };
  return cases;
}

class ChessboardSolve : public ToolTest {
 protected:
  // The boards do not depend on the lens: made once for every case.
  static std::filesystem::path boards() {
    static const std::filesystem::path dir = [] {
      const std::filesystem::path d = std::filesystem::temp_directory_path() /
                                      ("ldwarp_solve_boards_" + std::to_string(::getpid()));
      std::filesystem::create_directories(d);
      for (std::size_t i = 0; i < std::size(kPoses); ++i)
        write_grey((d / ("board" + std::to_string(i) + ".png")).string(), kWidth, kHeight,
                   render_board(kWidth, kHeight, kColumns, kRows, kPoses[i]),
                   OIIO::TypeDesc::UINT16);
      return d;
    }();
    return dir;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(boards()); }

  // The boards through the lens with "Apply Distortion": what a camera with that lens would have
  // shot. Returns the views' names.
  std::vector<std::string> shoot(const std::map<std::string, double>& truth) {
    std::map<std::string, double> lens = truth;
    lens["Filmback Width cm"] = 3.25;
    lens["Filmback Height cm"] = 1.828125;
    write_lens(path("truth.json"), lens);
    std::vector<std::string> views;
    for (std::size_t i = 0; i < std::size(kPoses); ++i) {
      const std::string board = (boards() / ("board" + std::to_string(i) + ".png")).string();
      const std::string view = "view" + std::to_string(i) + ".png";
      const ldw_test::run_result r =
          run("render '" + board + "' " + view +
              " --lens truth.json --param \"Distortion Mode=Apply Distortion\"");
      EXPECT_EQ(r.status, 0) << r.err;
      views.push_back(view);
    }
    return views;
  }
};

// The five coefficients within 1e-3. The centre offset is in cm, where 1e-3 is 0.3 px at this
// filmback: the views determine it to about 1e-3 cm (one standard deviation as the fit reports
// it), so it is held to 4e-3 cm, about a pixel, which a centre in the wrong place (the layer's
// middle instead of the unit square's, a pixel apart in y) misses.
TEST_F(ChessboardSolve, FindsTheLensThatRenderApplied) {
  const std::map<std::string, double> neutral = {{"Anamorphic Squeeze", 1.0}};
  const std::pair<const char*, double> checked[] = {{"Distortion", 1e-3},
                                                    {"Anamorphic Squeeze", 1e-3},
                                                    {"Curvature X", 1e-3},
                                                    {"Curvature Y", 1e-3},
                                                    {"Quartic Distortion", 1e-3},
                                                    {"Lens Center Offset x cm", 4e-3},
                                                    {"Lens Center Offset y cm", 4e-3}};
  for (const lens_case& c : lens_cases()) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> views = shoot(c.truth);
    // A view without the board among them is named and skipped; nothing else is said.
    write_grey(path("blank.png"), kWidth, kHeight,
               std::vector<float>(std::size_t{kWidth} * kHeight, 0.5f), OIIO::TypeDesc::UINT8);
    std::string args = "solve out.json --chessboard " + kBoard + " --filmback " + kFilmback;
    for (const std::string& v : views)
      args += " " + v;
    const ldw_test::run_result r = run(args + " blank.png " + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ldwarp: warning: no 13x7 board found in \"blank.png\"; skipped\n");
    EXPECT_NE(r.out.find("found in 4 of 5 images, 364 corners"), std::string::npos) << r.out;
    const residual res = printed_residual(r.out);
    EXPECT_GE(res.rms, 0.0) << r.out;
    EXPECT_LT(res.rms, 0.05) << r.out;
    const nlohmann::json solved = read_json(path("out.json"));
    for (const auto& [name, tolerance] : checked) {
      double expected = 0.0;
      if (auto it = c.truth.find(name); it != c.truth.end())
        expected = it->second;
      else if (auto n = neutral.find(name); n != neutral.end())
        expected = n->second;
      EXPECT_NEAR(solved.at(name).get<double>(), expected, tolerance) << name << "\n" << r.out;
    }
    EXPECT_EQ(solved.at("Filmback Width cm").get<double>(), 3.25);
    EXPECT_EQ(solved.at("Filmback Height cm").get<double>(), 1.828125);
  }
}

}  // namespace
