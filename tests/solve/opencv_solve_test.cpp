// `ldwarp solve --opencv`: OpenCV calibrations of plain radial lenses (k1, k2), which the model
// can follow closely, and one with tangential terms, which it cannot.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "lens_model/brax_types.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"
#include "solve_fixture.h"

namespace {

using ldw_test::ToolTest;
using namespace solve_test;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct calibration {
  const char* label;
  const char* file;  // its extension says YAML or JSON
  double fx, fy, cx, cy;
  double k1, k2, p1, p2;
};

// A barrel lens whose centre is off the frame's middle, and a pincushion lens.
const calibration kWithinReach[] = {
    {"barrel", "barrel.yml", 560.0, 560.0, 321.3, 238.6, -0.12, 0.03, 0.0, 0.0},
    {"pincushion", "pincushion.json", 600.0, 600.0, 318.0, 243.0, 0.08, -0.01, 0.0, 0.0},
};

std::string data_list(const std::vector<double>& v) {
  std::string s;
  for (double x : v)
    s += (s.empty() ? "" : ", ") + std::to_string(x);
  return s;
}

// The file as cv::FileStorage writes it: YAML with opencv-matrix nodes, or its JSON form.
void write_calibration(const std::string& path, const calibration& c) {
  const std::string k = data_list({c.fx, 0.0, c.cx, 0.0, c.fy, c.cy, 0.0, 0.0, 1.0});
  const std::string d = data_list({c.k1, c.k2, c.p1, c.p2, 0.0});
  std::ofstream out(path);
  if (path.size() > 5 && path.substr(path.size() - 5) == ".json") {
    out << "{\n  \"image_width\": " << kWidth << ",\n  \"image_height\": " << kHeight
        << ",\n  \"camera_matrix\": {\"type_id\": \"opencv-matrix\", \"rows\": 3, \"cols\": 3, "
           "\"dt\": \"d\", \"data\": ["
        << k << "]},\n  \"distortion_coefficients\": {\"type_id\": \"opencv-matrix\", "
        << "\"rows\": 1, \"cols\": 5, \"dt\": \"d\", \"data\": [" << d << "]}\n}\n";
  } else {
    out << "%YAML:1.0\n---\nimage_width: " << kWidth << "\nimage_height: " << kHeight
        << "\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ " << k
        << " ]\ndistortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n"
        << "   data: [ " << d << " ]\n";
  }
}

cv::Mat camera_matrix(const calibration& c) {
  return (cv::Mat_<double>(3, 3) << c.fx, 0.0, c.cx, 0.0, c.fy, c.cy, 0.0, 0.0, 1.0);
}
cv::Mat distortion(const calibration& c) {
  return (cv::Mat_<double>(1, 5) << c.k1, c.k2, c.p1, c.p2, 0.0);
}

// The classic model from a lens file's values, as the effect feeds it.
struct file_lens {
  vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d> model;

  explicit file_lens(const nlohmann::json& lens) {
    const std::pair<const char*, const char*> by_name[] = {
        {"Filmback Width cm", "vorx_filmback_width_cm"},
        {"Filmback Height cm", "vorx_filmback_height_cm"},
        {"Lens Center Offset x cm", "vorx_lens_center_offset_x_cm"},
        {"Lens Center Offset y cm", "vorx_lens_center_offset_y_cm"},
        {"Distortion", "Distortion"},
        {"Anamorphic Squeeze", "Anamorphic Squeeze"},
        {"Curvature X", "Curvature X"},
        {"Curvature Y", "Curvature Y"},
        {"Quartic Distortion", "Quartic Distortion"},
    };
    model.set_parameter_value("vorx_focal_length_cm", 3.3);
    model.set_parameter_value("vorx_pixel_aspect", 1.0);
    for (const auto& [name, identifier] : by_name)
      model.set_parameter_value(identifier, lens.at(name).get<double>());
    model.initialize_parameters();
  }

  // undistort of a layer pixel position: the kernels' u = (x + 0.5) / W, v = (y - 0.5) / H.
  cv::Point2d undistort(const cv::Point2d& p) {
    double u = 0.0, v = 0.0;
    model.undistort((p.x + 0.5) / kWidth, (p.y - 0.5) / kHeight, u, v);
    return {u * kWidth - 0.5, v * kHeight + 0.5};
  }
};

class OpenCVSolve : public ToolTest {};

// The residual the solve prints, and the lens file checked against OpenCV's own forward model
// at positions the fit did not use: OpenCV's undistorted point x goes to its distorted position
// d = projectPoints(x); the model's undistort must bring d back to x within 0.2 px.
TEST_F(OpenCVSolve, FollowsRadialLensesWithinAFifthOfAPixel) {
  for (const calibration& c : kWithinReach) {
    SCOPED_TRACE(c.label);
    write_calibration(path(c.file), c);
    const ldw_test::run_result r = run(std::string("solve lens.json --opencv ") + c.file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const residual res = printed_residual(r.out);
    EXPECT_GE(res.max, 0.0) << r.out;
    EXPECT_LT(res.max, 0.2) << r.out;

    file_lens lens(read_json(path("lens.json")));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(-0.5, kWidth - 0.5), y(-0.5, kHeight - 0.5);
    std::vector<cv::Point3d> rays;
    std::vector<cv::Point2d> undistorted;
    for (int i = 0; i < 2000; ++i) {
      const cv::Point2d p(x(random), y(random));
      undistorted.push_back(p);
      rays.emplace_back((p.x - c.cx) / c.fx, (p.y - c.cy) / c.fy, 1.0);
    }
    std::vector<cv::Point2d> distorted;
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), camera_matrix(c), distortion(c),
                      distorted);
    double worst = 0.0;
    int inside = 0;
    for (std::size_t i = 0; i < rays.size(); ++i) {
      const cv::Point2d& d = distorted[i];
      if (d.x < -0.5 || d.y < -0.5 || d.x > kWidth - 0.5 || d.y > kHeight - 0.5) continue;
      ++inside;
      worst = std::max(worst, cv::norm(lens.undistort(d) - undistorted[i]));
    }
    EXPECT_GT(inside, 1000);
    EXPECT_LT(worst, 0.2);
  }
}

// A smooth plate, 8 bits: neighbouring pixels differ by at most D levels, so two bilinear
// samples of it at positions a and b differ by at most D (|ax - bx| + |ay - by|).
std::vector<unsigned char> smooth_plate() {
  std::vector<unsigned char> rgb;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int ch = 0; ch < 3; ++ch)
        rgb.push_back(static_cast<unsigned char>(
            std::lround(128.0 +
                        60.0 * std::sin(2.0 * M_PI * x / (61.0 + 7 * ch) + ch) *
                            std::sin(2.0 * M_PI * y / 47.0) +
                        40.0 * std::cos(2.0 * M_PI * (x + y) / 89.0))));
  return rgb;
}

int neighbour_difference(const std::vector<unsigned char>& rgb) {
  int d = 0;
  for (int y = 0; y + 1 < kHeight; ++y)
    for (int x = 0; x + 1 < kWidth; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        const int v = rgb[(y * kWidth + x) * 3 + ch];
        d = std::max({d, std::abs(v - rgb[(y * kWidth + x + 1) * 3 + ch]),
                      std::abs(v - rgb[((y + 1) * kWidth + x) * 3 + ch])});
      }
  return d;
}

// `ldwarp render --lens` with the solved lens (Remove Distortion, the default) against
// cv::undistort of the same plate, over the pixels whose OpenCV source lies 2 px or more inside
// the plate. The bound: the two sample positions differ by the model's error, below 0.2 px where
// the solve measured it; the render finds its position through the model's inverse, whose
// derivative for these lenses is at most 1.15 (1 / (1 - 3 |Distortion| r^2) at the frame's
// corner, r^2 < 1), so by at most 0.23 px, plus the 1/64 px by which cv::undistort's map rounds
// each coordinate (to 1/32): |dx| + |dy| <= sqrt(2) 0.23 + 2/64 < 0.36. With D the plate's
// largest neighbour difference that is D 0.36 levels, plus a level for the two 8-bit roundings.
// The plate rendered with no lens at all must miss the bound: the bound tells a wrong map apart.
TEST_F(OpenCVSolve, RenderMatchesCvUndistort) {
  const std::vector<unsigned char> plate = smooth_plate();
  const int d = neighbour_difference(plate);
  const double bound = d * 0.36 + 1.0;
  {
    auto out = OIIO::ImageOutput::create(path("plate.png"));
    ASSERT_TRUE(out);
    ASSERT_TRUE(
        out->open(path("plate.png"), OIIO::ImageSpec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, plate.data()));
    ASSERT_TRUE(out->close());
  }
  for (const calibration& c : kWithinReach) {
    SCOPED_TRACE(c.label);
    write_calibration(path(c.file), c);
    ASSERT_EQ(run(std::string("solve lens.json --opencv ") + c.file).status, 0);
    const ldw_test::run_result r = run("render plate.png removed.png --lens lens.json");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run("render plate.png untouched.png").status, 0);

    const cv::Mat source(kHeight, kWidth, CV_8UC3, const_cast<unsigned char*>(plate.data()));
    cv::Mat reference;
    cv::undistort(source, reference, camera_matrix(c), distortion(c));
    cv::Mat map_x, map_y;
    cv::initUndistortRectifyMap(camera_matrix(c), distortion(c), cv::noArray(), camera_matrix(c),
                                cv::Size(kWidth, kHeight), CV_32FC1, map_x, map_y);

    auto worst_difference = [&](const image8& rendered, int& compared) {
      int worst = 0;
      compared = 0;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const float sx = map_x.at<float>(y, x), sy = map_y.at<float>(y, x);
          if (sx < 2 || sy < 2 || sx > kWidth - 3 || sy > kHeight - 3) continue;
          ++compared;
          for (int ch = 0; ch < 3; ++ch)
            worst = std::max(worst, std::abs(int(rendered.at(x, y, ch)) -
                                             int(reference.at<cv::Vec3b>(y, x)[ch])));
        }
      }
      return worst;
    };
    int compared = 0;
    const image8 removed = read_png(path("removed.png"));
    ASSERT_EQ(removed.width, kWidth);
    ASSERT_GE(removed.channels, 3);
    EXPECT_LE(worst_difference(removed, compared), bound) << "D = " << d;
    EXPECT_GT(compared, kWidth * kHeight / 2);
    EXPECT_GT(worst_difference(read_png(path("untouched.png")), compared), bound);
  }
}

// Tangential terms have no counterpart in the model: the fit is still written, and the
// residual says in one line that the lens lies outside what the model represents, and why.
TEST_F(OpenCVSolve, SaysWhenTheLensIsBeyondTheModel) {
  const calibration decentred = {"tangential", "decentred.yml", 560.0, 560.0, 321.3,
                                 238.6,        -0.12,           0.03,  0.004, -0.003};
  write_calibration(path(decentred.file), decentred);
  const ldw_test::run_result r = run("solve lens.json --opencv decentred.yml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(printed_residual(r.out).max, 0.5) << r.out;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("outside what the model can represent"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tangential"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(path("lens.json")));
}

}  // namespace
