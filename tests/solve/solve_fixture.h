// What the solve tests share: images made here (a chessboard in any pose, a smooth plate), files
// written and read with OpenImageIO, the lens file's values, and the residual that `ldwarp solve`
// prints.
#ifndef TESTS_SOLVE_SOLVE_FIXTURE_H
#define TESTS_SOLVE_SOLVE_FIXTURE_H

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../ldwarp/tool_fixture.h"

namespace solve_test {

// An 8-bit image, `channels` values per pixel, rows unpadded.
struct image8 {
  int width = 0;
  int height = 0;
  int channels = 1;
  std::vector<unsigned char> data;

  unsigned char at(int x, int y, int c = 0) const {
    return data[(static_cast<std::size_t>(y) * width + x) * channels + c];
  }
};

inline void write_png(const std::string& path, const image8& im) {
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << path;
  ASSERT_TRUE(
      out->open(path, OIIO::ImageSpec(im.width, im.height, im.channels, OIIO::TypeDesc::UINT8)));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, im.data.data()));
  ASSERT_TRUE(out->close());
}

inline image8 read_png(const std::string& path) {
  image8 im;
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << path;
  if (!in) return im;
  im.width = in->spec().width;
  im.height = in->spec().height;
  im.channels = in->spec().nchannels;
  im.data.resize(static_cast<std::size_t>(im.width) * im.height * im.channels);
  EXPECT_TRUE(in->read_image(0, 0, 0, im.channels, OIIO::TypeDesc::UINT8, im.data.data()));
  return im;
}

// A chessboard in a pose: board coordinates (one unit a square, the board's centre at 0) go to
// layer pixels (pixel centres at whole numbers) by
//   p = centre + scale R(angle) b / (1 + tilt . b),
// a rotation with a perspective tilt. The board has `columns` x `rows` inner corners, so one more
// square each way, black in its top-left corner, on white.
struct board_pose {
  double centre_x, centre_y;
  double scale;  // pixels per square at the board's centre
  double angle;  // radians
  double tilt_x, tilt_y;
};

// The board coordinate b of the layer point p: the pose's map inverted (solve for b in
// (p - centre) (1 + tilt . b) = scale R b, a 2 x 2 linear system).
class board_inverse {
 public:
  explicit board_inverse(const board_pose& pose)
      : pose_(pose), c_(std::cos(pose.angle) * pose.scale), s_(std::sin(pose.angle) * pose.scale) {}

  std::array<double, 2> operator()(double px, double py) const {
    const double dx = px - pose_.centre_x, dy = py - pose_.centre_y;
    // (scale R - d tilt^T) b = d
    const double a00 = c_ - dx * pose_.tilt_x, a01 = -s_ - dx * pose_.tilt_y;
    const double a10 = s_ - dy * pose_.tilt_x, a11 = c_ - dy * pose_.tilt_y;
    const double det = a00 * a11 - a01 * a10;
    return {(a11 * dx - a01 * dy) / det, (a00 * dy - a10 * dx) / det};
  }

 private:
  board_pose pose_;
  double c_, s_;
};

// Grey 0..1, 8x8 samples a pixel averaged: edges antialiased as a camera's would be.
inline std::vector<float> render_board(int width, int height, int columns, int rows,
                                       const board_pose& pose) {
  std::vector<float> grey(static_cast<std::size_t>(width) * height);
  const double half_w = (columns + 1) / 2.0, half_h = (rows + 1) / 2.0;
  constexpr int n = 8;
  const board_inverse board_point(pose);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int white = 0;
      for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
          const auto b = board_point(x - 0.5 + (i + 0.5) / n, y - 0.5 + (j + 0.5) / n);
          const double u = b[0] + half_w, v = b[1] + half_h;
          const bool on_board = u >= 0 && v >= 0 && u < columns + 1 && v < rows + 1;
          const bool black = on_board && ((static_cast<int>(u) + static_cast<int>(v)) % 2 == 0);
          white += black ? 0 : 1;
        }
      }
      // 0.08 for black and 0.92 for white, as a print under even light.
      grey[static_cast<std::size_t>(y) * width + x] =
          static_cast<float>(0.08 + 0.84 * white / (n * n));
    }
  }
  return grey;
}

// Grey values as an RGB file of `type` (UINT8, UINT16, ...).
inline void write_grey(const std::string& path, int width, int height,
                       const std::vector<float>& grey, OIIO::TypeDesc type) {
  std::vector<float> rgb;
  rgb.reserve(grey.size() * 3);
  for (float v : grey)
    rgb.insert(rgb.end(), {v, v, v});
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << path;
  ASSERT_TRUE(out->open(path, OIIO::ImageSpec(width, height, 3, type)));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
  ASSERT_TRUE(out->close());
}

inline nlohmann::json read_json(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

struct residual {
  double rms = -1.0;
  double max = -1.0;
};

// "residual: RMS 0.0123 px, max 0.0456 px ..." from the report; -1 for a value not there.
inline residual printed_residual(const std::string& out) {
  residual r;
  const std::size_t line = out.find("residual: RMS ");
  if (line == std::string::npos) return r;
  const char* p = out.c_str() + line + std::strlen("residual: RMS ");
  char* end = nullptr;
  const double rms = std::strtod(p, &end);
  const char* const middle = " px, max ";
  if (end == p || std::strncmp(end, middle, std::strlen(middle)) != 0) return r;
  p = end + std::strlen(middle);
  const double max = std::strtod(p, &end);
  if (end == p || std::strncmp(end, " px", 3) != 0) return r;
  r.rms = rms;
  r.max = max;
  return r;
}

// A lens file from values by effect parameter name.
inline void write_lens(const std::string& path, const std::map<std::string, double>& values) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [name, value] : values)
    doc[name] = value;
  std::ofstream(path) << doc.dump(2);
}

}  // namespace solve_test

#endif  // TESTS_SOLVE_SOLVE_FIXTURE_H
