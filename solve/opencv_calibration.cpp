/*
 * Turns a calibration made with OpenCV into pairs of distorted and undistorted pixel positions
 * that a lens can be fitted to. Reading pulls the camera matrix, the coefficients and the image
 * size out of a YAML or JSON node tree, and returns them only once check_calibration has accepted
 * them. The mapping then lays a grid over the frame, inverts the distortion with OpenCV and runs
 * the result forward again, so that a pair is kept only where both directions agree. Failures
 * while reading come back as errors that carry the file's path, OpenCV's own exceptions among
 * them.
 */
#include "solve/opencv_calibration.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace ldw::solve {
namespace {

error bad(const std::string& path, const std::string& what) {
  return error{"calibration file \"" + path + "\": " + what, error_kind::invalid_argument, path};
}

// Numbers of a node: an opencv-matrix (its data), or a sequence of numbers or of sequences of
// them, row by row. False for anything else.
bool numbers_of(const cv::FileNode& node, std::vector<double>& out) {
  // An opencv-matrix is stored as a map (rows, cols, type, data), which is how it is told from a
  // plain list.
  if (node.isMap()) {
    cv::Mat m;
    node >> m;
    if (m.empty() || m.channels() != 1) return false;
    m.convertTo(m, CV_64F);
    // One row, whatever the shape was, so a 5 x 1 and a 1 x 5 matrix of coefficients give the same
    // list.
    m = m.reshape(1, 1);
    out.assign(m.begin<double>(), m.end<double>());
    return true;
  }
  if (!node.isSeq()) return false;
  for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it) {
    const cv::FileNode item = *it;
    if (item.isSeq()) {
      // The nested call appends to the same `out`, so [[a, b], [c, d]] comes out as a, b, c, d.
      // The sequence branch never clears `out`, so a caller must pass it empty.
      if (!numbers_of(item, out)) return false;
    } else if (item.isReal() || item.isInt()) {
      out.push_back(static_cast<double>(item));
    } else {
      return false;
    }
  }
  return true;
}

// Takes 1920 and 1920.0 alike, but not 1920.5. The 1e6 limit keeps the cast within int's range and
// turns infinity away; NaN fails the comparison with its own floor.
bool whole_number_of(const cv::FileNode& node, int& out) {
  if (node.isInt()) {
    out = static_cast<int>(node);
    return true;
  }
  if (!node.isReal()) return false;
  const double v = static_cast<double>(node);
  if (v != std::floor(v) || std::abs(v) > 1e6) return false;
  out = static_cast<int>(v);
  return true;
}

// One line of OpenCV's message, without its source location.
std::string message_of(const cv::Exception& e) {
  std::string text = e.err.empty() ? e.what() : e.err;
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

// The size test lets this be asked of a calibration that check_calibration has not seen, even one
// without coefficients.
bool opencv_calibration::tangential() const {
  return distortion.size() >= 4 && (distortion[2] != 0.0 || distortion[3] != 0.0);
}

status check_calibration(const opencv_calibration& c) {
  const std::size_t n = c.distortion.size();
  if (n != 4 && n != 5 && n != 8 && n != 12 && n != 14)
    return error{"distortion_coefficients has " + std::to_string(n) +
                 " numbers; OpenCV's have 4, 5, 8, 12 or 14"};
  if (c.width < 1 || c.height < 1 || c.width > 100000 || c.height > 100000)
    return error{"the image size " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                 " is not a size of an image"};
  for (double v : c.camera_matrix)
    if (!std::isfinite(v)) return error{"camera_matrix has a value that is not finite"};
  for (double v : c.distortion)
    if (!std::isfinite(v)) return error{"distortion_coefficients has a value that is not finite"};
  const std::array<double, 9>& m = c.camera_matrix;
  // Infinity would pass the test for above 0, so the finite check has to come first. The skew m[1]
  // is left free, as are the centre's m[2] and m[5].
  if (!(m[0] > 0.0 && m[4] > 0.0) || m[3] != 0.0 || m[6] != 0.0 || m[7] != 0.0 || m[8] != 1.0)
    return error{
        "camera_matrix is not a camera matrix [fx s cx; 0 fy cy; 0 0 1] with fx, fy above 0"};
  return {};
}

result<opencv_calibration> read_opencv_calibration(const std::string& path) {
  opencv_calibration c;
  // OpenCV reports a file it cannot open on standard error itself; so look first.
  if (!std::ifstream(path))
    return read_error(
        "calibration file \"" + path + "\": cannot be opened: no such file or not readable", path);
  try {
    cv::FileStorage fs(path, cv::FileStorage::READ);
    if (!fs.isOpened()) return bad(path, "cannot be opened, or is neither YAML nor JSON");
    std::vector<double> k;
    const cv::FileNode camera = fs["camera_matrix"];
    if (camera.empty()) return bad(path, "has no camera_matrix");
    if (!numbers_of(camera, k) || k.size() != 9)
      return bad(path, "camera_matrix is not a 3 x 3 matrix of numbers");
    std::copy(k.begin(), k.end(), c.camera_matrix.begin());
    const cv::FileNode distortion = fs["distortion_coefficients"];
    if (distortion.empty()) return bad(path, "has no distortion_coefficients");
    if (!numbers_of(distortion, c.distortion))
      return bad(path, "distortion_coefficients is not a list of numbers");
    // A missing entry is an empty node, neither integer nor real, so it ends in this message too.
    if (!whole_number_of(fs["image_width"], c.width) ||
        !whole_number_of(fs["image_height"], c.height))
      return bad(path, "image_width and image_height must be whole numbers");
  } catch (const cv::Exception& e) {
    return bad(path, "does not parse: " + message_of(e));
  }
  if (status s = check_calibration(c); !s) return bad(path, s.message());
  return c;
}

std::vector<point_pair> opencv_mapping(const opencv_calibration& calibration, int columns,
                                       std::size_t* grid_size) {
  const int w = calibration.width;
  const int h = calibration.height;
  // For 65 columns over 1920 x 1080 this is 36.56, rounded to 37 rows. Two is the least that keeps
  // rows - 1 from being zero below; `columns` must be at least 2 for the same reason.
  const int rows = std::max(2, static_cast<int>(std::lround(columns * double(h) / w)));
  // From edge to edge of the frame: pixel centres are whole numbers, edges half a pixel out.
  std::vector<cv::Point2d> distorted;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      distorted.emplace_back(-0.5 + w * double(c) / (columns - 1),
                             -0.5 + h * double(r) / (rows - 1));
  if (grid_size) *grid_size = distorted.size();

  // These matrices are views of the calibration's own numbers, not copies. The constructor takes a
  // pointer to non-const, hence the cast; both serve only as inputs.
  const cv::Mat k(3, 3, CV_64F, const_cast<double*>(calibration.camera_matrix.data()));
  const cv::Mat d(1, static_cast<int>(calibration.distortion.size()), CV_64F,
                  const_cast<double*>(calibration.distortion.data()));
  std::vector<cv::Point2d> normalized;
  // Without a new camera matrix the results are normalized coordinates rather than pixels, which
  // is what the rays below need.
  cv::undistortPoints(
      distorted, normalized, k, d, cv::noArray(), cv::noArray(),
      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 1000, 1e-15));
  // Back through OpenCV's forward model, to keep only the positions whose inverse converged.
  std::vector<cv::Point3d> rays;
  for (const cv::Point2d& p : normalized)
    rays.emplace_back(p.x, p.y, 1.0);
  std::vector<cv::Point2d> reprojected;
  const cv::Vec3d no_rotation(0.0, 0.0, 0.0), no_translation(0.0, 0.0, 0.0);
  cv::projectPoints(rays, no_rotation, no_translation, k, d, reprojected);

  std::vector<point_pair> pairs;
  const std::array<double, 9>& m = calibration.camera_matrix;
  for (std::size_t i = 0; i < distorted.size(); ++i) {
    // Written as a negated "less than" so that a NaN distance is left out as well.
    if (!(cv::norm(reprojected[i] - distorted[i]) < 1e-6)) continue;
    const cv::Point2d& n = normalized[i];
    // The camera matrix without distortion takes the normalized point back to pixels: with fx =
    // 1000, s = 0 and cx = 960, n.x = 0.1 lands on x = 1060.
    pairs.push_back(
        {{distorted[i].x, distorted[i].y}, {m[0] * n.x + m[1] * n.y + m[2], m[4] * n.y + m[5]}});
  }
  return pairs;
}

}  // namespace ldw::solve
