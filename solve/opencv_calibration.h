// A calibration made with OpenCV (or exported in its form by a tracker): the camera matrix, the
// distortion coefficients (k1, k2, p1, p2[, k3[, k4, k5, k6[, s1 .. s4[, tx, ty]]]]) and the
// image size, in a cv::FileStorage file, YAML or JSON; and OpenCV's mapping from it.
#ifndef LDWARP_SOLVE_OPENCV_CALIBRATION_H
#define LDWARP_SOLVE_OPENCV_CALIBRATION_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"
#include "solve/lens_fit.h"

namespace ldw::solve {

struct opencv_calibration {
  std::array<double, 9> camera_matrix{};  // row by row
  std::vector<double> distortion;         // 4, 5, 8, 12 or 14 coefficients
  int width = 0;
  int height = 0;

  // Whether the tangential terms p1, p2 (which the model has no counterpart for) are not zero.
  bool tangential() const;
};

// Whether `c` is a calibration: a camera matrix [fx s cx; 0 fy cy; 0 0 1] with fx, fy above 0,
// 4, 5, 8, 12 or 14 coefficients, every value finite, and a size of an image. The error names what
// is wrong, by the names of the file's entries (camera_matrix, distortion_coefficients).
status check_calibration(const opencv_calibration& c);

// Reads camera_matrix (an opencv-matrix node, or 9 numbers), distortion_coefficients (an
// opencv-matrix node, or a list of numbers), image_width and image_height. A file that does not
// parse, or lacks any of them, is an error naming what is wrong.
result<opencv_calibration> read_opencv_calibration(const std::string& path);

// OpenCV's own mapping over the whole frame: a grid of distorted positions, `columns` across the
// image from edge to edge (rows to match its aspect), each with the undistorted position that
// cv::undistort (with the same camera matrix for the result) takes its pixel to. Positions are
// layer pixels, which are OpenCV's pixels too. Where OpenCV's iterative inverse does not return to
// its distorted position within 1e-6 px, the position is left out; `grid_size`, when given,
// receives the number of grid positions.
std::vector<point_pair> opencv_mapping(const opencv_calibration& calibration, int columns,
                                       std::size_t* grid_size = nullptr);

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_OPENCV_CALIBRATION_H
