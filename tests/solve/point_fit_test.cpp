// fit_point_pairs on pairs worked out here from the model's formula, the point file reader, and the
// errors of the solve's files.
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "solve/chessboard.h"
#include "solve/lens_fit.h"
#include "solve/lens_parameters.h"
#include "solve/opencv_calibration.h"
#include "solve/point_file.h"
#include "tests/support/test_files.h"

namespace {

using namespace ldw::solve;

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr filmback kFilm = {3.2, 2.0};

// Exact in 16.16, so the solved (rounded) values can equal them.
const lens_values kTruth = {0.046875, 1.25, 0.015625, -0.0078125, 0.00390625, 0.03125, -0.015625};

// The model written out: layer pixel -> unit (u = (x + 0.5) / W, v = (y - 0.5) / H) -> lens
// coordinates about the offset centre in units of half the filmback diagonal -> the polynomial
//   x' = x (1 + (c0 r^2 + c2 y^2 + c4 r^4) / c1),  y' = y (1 + c0 r^2 + c3 x^2 + c4 r^4)
// -> back to layer pixels.
layer_point undistorted(const layer_point& p, const lens_values& c) {
  const double r_cm =
      0.5 * std::sqrt(kFilm.width_cm * kFilm.width_cm + kFilm.height_cm * kFilm.height_cm);
  const double u = (p.x + 0.5) / kWidth, v = (p.y - 0.5) / kHeight;
  const double x = ((u - 0.5) * kFilm.width_cm - c[offset_x]) / r_cm;
  const double y = ((v - 0.5) * kFilm.height_cm - c[offset_y]) / r_cm;
  const double r2 = x * x + y * y;
  const double xu =
      x * (1 + (c[distortion] * r2 + c[curvature_x] * y * y + c[quartic_distortion] * r2 * r2) /
                   c[squeeze]);
  const double yu =
      y * (1 + c[distortion] * r2 + c[curvature_y] * x * x + c[quartic_distortion] * r2 * r2);
  const double uu = (0.5 * kFilm.width_cm + c[offset_x] + xu * r_cm) / kFilm.width_cm;
  const double vu = (0.5 * kFilm.height_cm + c[offset_y] + yu * r_cm) / kFilm.height_cm;
  return {uu * kWidth - 0.5, vu * kHeight + 0.5};
}

std::vector<point_pair> grid_pairs(const lens_values& c) {
  std::vector<point_pair> pairs;
  for (int j = 0; j <= 10; ++j)
    for (int i = 0; i <= 16; ++i) {
      const layer_point d = {-0.5 + kWidth * i / 16.0, -0.5 + kHeight * j / 10.0};
      pairs.push_back({d, undistorted(d, c)});
    }
  return pairs;
}

TEST(PointFit, RecoversEveryParameterFromExactPairs) {
  fit_setup setup;
  setup.frame = {kWidth, kHeight};
  setup.film = kFilm;
  setup.free.fill(true);
  const ldw::result<fit_result> r = fit_point_pairs(setup, grid_pairs(kTruth));
  ASSERT_TRUE(r) << r.message();
  for (int i = 0; i < num_lens_parameters; ++i)
    EXPECT_EQ(r->solved.values[i], kTruth[i]) << info(static_cast<lens_parameter>(i)).name;
  EXPECT_LT(r->max_px, 1e-6);
  EXPECT_TRUE(r->determined);
  EXPECT_EQ(r->residual_count, 17u * 11u);
}

// Held parameters keep their values; with the squeeze held at 1 where the truth is 1.25, the
// pairs cannot be met and the residual shows it.
TEST(PointFit, HeldParametersStayAndShowInTheResidual) {
  fit_setup setup;
  setup.frame = {kWidth, kHeight};
  setup.film = kFilm;
  const ldw::result<fit_result> r = fit_point_pairs(setup, grid_pairs(kTruth));
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->solved.values[squeeze], 1.0);
  EXPECT_GT(r->max_px, 0.05);
}

// Exactly as many equations as parameters (3 pairs, 6 unknowns) leave no residual to judge by.
TEST(PointFit, RefusesTooFewPairs) {
  fit_setup setup;
  setup.frame = {kWidth, kHeight};
  setup.film = kFilm;
  std::vector<point_pair> pairs = grid_pairs(kTruth);
  pairs.resize(3);
  const ldw::result<fit_result> r = fit_point_pairs(setup, pairs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "3 pairs are too few to fit 6 parameters: at least 4 are needed");
  pairs = grid_pairs(kTruth);
  pairs.resize(4);
  EXPECT_TRUE(fit_point_pairs(setup, pairs));
}

// Pairs along the lens's own horizontal axis (layer row H / 2 + 0.5 = 100.5, lens y = 0) say
// nothing of Curvature Y, which multiplies y: the fit names the problem singular.
TEST(PointFit, NamesASingularProblem) {
  fit_setup setup;
  setup.frame = {kWidth, kHeight};
  setup.film = kFilm;
  const lens_values radial = {0.046875, 1.0, 0.0, 0.0, 0.00390625, 0.0, 0.0};
  std::vector<point_pair> pairs;
  for (int i = 0; i <= 32; ++i) {
    const layer_point d = {-0.5 + kWidth * i / 32.0, 100.5};
    pairs.push_back({d, undistorted(d, radial)});
  }
  const ldw::result<fit_result> r = fit_point_pairs(setup, pairs);
  ASSERT_TRUE(r) << r.message();
  EXPECT_FALSE(r->determined);
  // Held to what the row does show, the same pairs determine the fit.
  setup.free = *parse_free_set("Distortion,Quartic Distortion");
  const ldw::result<fit_result> plain = fit_point_pairs(setup, pairs);
  ASSERT_TRUE(plain) << plain.message();
  EXPECT_TRUE(plain->determined);
  EXPECT_EQ(plain->solved.values[distortion], radial[distortion]);
  EXPECT_EQ(plain->solved.values[quartic_distortion], radial[quartic_distortion]);
}

TEST(PointFile, ReadsPairsAndSkipsCommentsAndBlankLines) {
  std::istringstream in("# xd yd xu yu\n\n1 2 3 4\n5.5,6.5,\t7.5 8.5\r\n  -1e1 0 0 -2\n");
  const ldw::result<std::vector<point_pair>> r = read_point_pairs(in, "pairs.txt");
  ASSERT_TRUE(r) << r.message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[1].distorted.x, 5.5);
  EXPECT_EQ((*r)[1].undistorted.y, 8.5);
  EXPECT_EQ((*r)[2].distorted.x, -10.0);
}

TEST(PointFile, NamesTheLineThatIsNotFourNumbers) {
  const char* bad[] = {"1 2 3\n", "1 2 3 4 5\n", "1 2 x 4\n", "1 2 3 nan\n", "1 2 3 4x\n"};
  for (const char* text : bad) {
    std::istringstream in(std::string("0 0 0 0\n") + text);
    const ldw::result<std::vector<point_pair>> r = read_point_pairs(in, "pairs.txt");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.message().rfind("pairs.txt, line 2: expected four numbers", 0), 0u) << text;
    EXPECT_EQ(r.kind(), ldw::error_kind::invalid_argument) << text;
  }
}

// The solve's files that cannot be read: the file system's kind, errno and path, or damaged for an
// image that does not decode; the messages the command prints.
TEST(SolveFiles, FilesThatCannotBeReadHaveTheKindOfTheirFailure) {
  const std::filesystem::path dir = test_files::fresh_test_folder("ldwarp_solve_files_");
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "plain").string(), damaged = (dir / "damaged.png").string();
  std::ofstream(plain) << "a file, not a folder";
  std::ofstream(damaged) << "not an image";
  const board_size board{9, 6};
  auto image = [&](const std::string& file) -> ldw::status {
    ldw::result<board_search> r = find_boards({board_view{file, std::nullopt, ""}}, board);
    return r ? ldw::status{} : r.error();
  };
  struct tcase {
    std::string file;
    std::function<ldw::status(const std::string&)> read;
    std::string message;
    ldw::error_kind kind;
    int errno_value;
  };
  auto points = [](const std::string& f) -> ldw::status { return read_point_file(f).error(); };
  auto calibration = [](const std::string& f) -> ldw::status {
    return read_opencv_calibration(f).error();
  };
  const std::string none = (dir / "none").string(), under = plain + "/none";
  const tcase cases[] = {
      {none, points, "cannot read \"" + none + "\": no such file or not readable",
       ldw::error_kind::not_found, ENOENT},
      {under, points, "cannot read \"" + under + "\": no such file or not readable",
       ldw::error_kind::not_a_directory, ENOTDIR},
      {none, calibration,
       "calibration file \"" + none + "\": cannot be opened: no such file or not readable",
       ldw::error_kind::not_found, ENOENT},
      {none, image, "", ldw::error_kind::not_found, ENOENT},
      {damaged, image, "", ldw::error_kind::damaged, 0},
  };
  for (const tcase& c : cases) {
    ldw::status s = c.read(c.file);
    ASSERT_FALSE(s) << c.file;
    if (c.message.empty())
      EXPECT_EQ(s.message().rfind("cannot read image \"" + c.file + "\"", 0), 0u) << s.message();
    else
      EXPECT_EQ(s.message(), c.message);
    EXPECT_EQ(ldw::kind_name(s.kind()), std::string(ldw::kind_name(c.kind))) << s.message();
    EXPECT_EQ(s.errno_value(), c.errno_value) << s.message();
    EXPECT_EQ(s.path(), c.file);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
