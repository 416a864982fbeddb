#include "solve/chessboard.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "plates/float_samples.h"

namespace ldw::solve {
namespace {

constexpr double kBlurSigma = 2.0;

// Whole positive number filling the text.
bool parse_count(const std::string& text, int& n) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  n = std::stoi(text);
  return true;
}

// Grey 0..1 of float pixels: the mean of the first three channels (the one channel for grey).
// A pixel that is not a number counts as black: one would make every corner near it one too.
std::vector<float> mean_grey(const std::vector<float>& pixels, int width, int height,
                             int channels) {
  const int colour = channels >= 3 ? 3 : 1;
  std::vector<float> grey(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    float sum = 0.0f;
    for (int c = 0; c < colour; ++c)
      sum += pixels[i * channels + c];
    const float mean = sum / colour;
    grey[i] = mean >= 0.0f ? std::min(mean, 1.0f) : 0.0f;
  }
  return grey;
}

// A file as grey, read as float.
result<std::vector<float>> read_grey(const std::string& path, int& width, int& height) {
  result<float_pixels> read = read_float_pixels(path);
  if (!read) return read.error();
  width = read->width;
  height = read->height;
  return mean_grey(read->samples, width, height, read->channels);
}

// Pixels in memory as grey, converted to float by the image library's own conversion, which its
// reads use: the same pixels give the same grey from memory as from a file.
std::vector<float> grey_of(const pixel_view& view) {
  const std::size_t n = static_cast<std::size_t>(view.width) * view.height * view.channels;
  file_type type = file_type::float32;
  if (view.type == sample_kind::uint8) type = file_type::uint8;
  if (view.type == sample_kind::uint16) type = file_type::uint16;
  std::vector<float> pixels(n);
  samples_to_float(type, view.data, n, pixels.data());
  return mean_grey(pixels, view.width, view.height, view.channels);
}

}  // namespace

result<board_size> parse_board_size(const std::string& text) {
  const std::size_t x = text.find_first_of("xX");
  board_size b;
  if (x == std::string::npos || !parse_count(text.substr(0, x), b.columns) ||
      !parse_count(text.substr(x + 1), b.rows))
    return error{"--chessboard \"" + text +
                 "\": expected COLSxROWS, the inner corners of the board, e.g. 9x6"};
  if (b.columns < 3 || b.rows < 3)
    return error{"--chessboard \"" + text +
                 "\": a board needs at least 3 inner corners each way to show a line's bend"};
  return b;
}

std::string board_text(const board_size& size) {
  return std::to_string(size.columns) + "x" + std::to_string(size.rows);
}

std::string board_view::label() const {
  return pixels ? name : "\"" + path + "\"";
}

std::vector<layer_point> find_board(const std::vector<float>& grey, int width, int height,
                                    const board_size& size) {
  // The search wants 8 bits; the refinement works on the image as it is, without the rounding.
  const cv::Mat fine(height, width, CV_32FC1, const_cast<float*>(grey.data()));
  cv::Mat image;
  fine.convertTo(image, CV_8UC1, 255.0);
  const cv::Size pattern(size.columns, size.rows);
  std::vector<cv::Point2f> found;
  // The fast check turns down an image without a board quickly.
  const int flags =
      cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FAST_CHECK;
  if (!cv::findChessboardCorners(image, pattern, found, flags)) return {};

  // The refinement window: about a third of the smallest spacing of neighbouring corners, so that
  // it never reaches the next corner, and no more than OpenCV's customary 11.
  double spacing = std::numeric_limits<double>::infinity();
  for (int r = 0; r < size.rows; ++r) {
    for (int c = 0; c < size.columns; ++c) {
      const cv::Point2f p = found[r * size.columns + c];
      if (c + 1 < size.columns)
        spacing = std::min(spacing, cv::norm(found[r * size.columns + c + 1] - p));
      if (r + 1 < size.rows)
        spacing = std::min(spacing, cv::norm(found[(r + 1) * size.columns + c] - p));
    }
  }
  const int half = std::clamp(static_cast<int>(spacing / 3.0), 2, 11);
  // cornerSubPix reads edge directions from central differences, which a sharp edge a pixel wide
  // at an angle to the pixel grid tilts by its phase on the grid: on a sharp synthetic board the
  // corners come out a few hundredths of a pixel off. A slight blur makes the edges smooth at
  // the scale of the differences; a lens's own softness does the same.
  cv::Mat smooth;
  cv::GaussianBlur(fine, smooth, cv::Size(0, 0), kBlurSigma);
  cv::cornerSubPix(smooth, found, cv::Size(half, half), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100, 1e-4));

  // OpenCV's pixel centres are at whole numbers, as layer pixels are.
  std::vector<layer_point> corners;
  for (const cv::Point2f& p : found)
    corners.push_back({p.x, p.y});
  return corners;
}

result<board_search> find_boards(const std::vector<board_view>& views, const board_size& size) {
  board_search search;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const board_view& view = views[i];
    int width = 0, height = 0;
    std::vector<float> grey;
    if (view.pixels) {
      width = view.pixels->width;
      height = view.pixels->height;
      grey = grey_of(*view.pixels);
    } else {
      result<std::vector<float>> read = read_grey(view.path, width, height);
      if (!read) return read.error();
      grey = std::move(*read);
    }
    if (search.width == 0) {
      search.width = width;
      search.height = height;
    } else if (width != search.width || height != search.height) {
      return error{view.label() + " is " + std::to_string(width) + "x" + std::to_string(height) +
                   ", but " + views.front().label() + " is " + std::to_string(search.width) + "x" +
                   std::to_string(search.height) +
                   ": every view must come from the same camera format"};
    }
    std::vector<layer_point> corners = find_board(grey, width, height, size);
    if (corners.empty()) {
      search.not_found.push_back(i);
      continue;
    }
    search.boards.push_back({size.columns, size.rows, std::move(corners)});
    search.found.push_back(i);
  }
  return search;
}

}  // namespace ldw::solve
