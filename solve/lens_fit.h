// Fitting the lens's coefficients and centre to observations, with Ceres Solver on the model
// plug-in's own undistort (derivatives by central differences: the plug-in computes in doubles).
//
// Two kinds of observation:
// - chessboard corners seen through the lens: the fit makes every row and column of each board
//   straight after undistort (the plumb-line method: straight lines in the scene stay straight
//   through a lens without distortion, whatever the board's pose and the focal length);
// - pairs of a distorted position and the undistorted position it should map to.
// Every position is in layer pixels of the image (pixel_frame.h). Residuals are in pixels.
#ifndef LDWARP_SOLVE_LENS_FIT_H
#define LDWARP_SOLVE_LENS_FIT_H

#include <cstddef>
#include <vector>

#include "base/result.h"
#include "solve/lens_parameters.h"
#include "solve/pixel_frame.h"

namespace ldw::solve {

// One view of a chessboard: its inner corners row by row, `columns` corners to a row.
struct board_corners {
  int columns = 0;
  int rows = 0;
  std::vector<layer_point> corners;
};

struct point_pair {
  layer_point distorted;
  layer_point undistorted;
};

struct fit_setup {
  pixel_frame frame;
  filmback film;
  // The values of the held parameters, and where the free ones start.
  lens_values start = neutral_values();
  free_set free = default_free_set();
};

struct fit_result {
  // Every value rounded to 16.16, as a render will use it; the residuals are those of this lens.
  lens solved;
  double rms_px = 0.0;
  double max_px = 0.0;
  // Distances of corners from their lines, or pairs.
  std::size_t residual_count = 0;
  // Standard deviation of each free parameter, from the fit's covariance scaled by its residual;
  // negative when the observations do not determine the parameters (a singular problem).
  lens_values deviation{};
  // The covariance of the free parameters (in lens_parameter order, k x k row by row), from the
  // same scaled inverse as the deviations; empty when the problem is singular.
  std::vector<double> covariance;
  bool determined = true;
  // Free parameters that ended on a bound of their range.
  std::vector<lens_parameter> at_bound;
};

// The number of free parameters.
int count_free(const free_set& free);

// Straightens the rows and columns of every board (each at least 3 x 3). An error when the
// corners are too few for the free parameters.
result<fit_result> fit_straight_lines(const fit_setup& setup,
                                      const std::vector<board_corners>& boards);

// One board's corners through a lens, as the fit measures them: each corner's undistorted position,
// its signed distances from its row's and its column's least-squares lines (row then column, two a
// corner), and its residual vector, those two distances along the lines' unit normals (pixels of
// the undistorted image).
struct board_residuals {
  std::vector<layer_point> undistorted;
  std::vector<double> distances;
  std::vector<layer_point> vectors;
  double rms_px = 0.0;
  double max_px = 0.0;
};
board_residuals straightness(const lens& l, const pixel_frame& frame, const board_corners& board);

// Fits undistort(distorted) to undistorted over all pairs. An error when there are too few pairs
// for the free parameters (each pair gives two equations; one more equation than parameters is
// needed for a residual to mean anything).
result<fit_result> fit_point_pairs(const fit_setup& setup, const std::vector<point_pair>& pairs);

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_LENS_FIT_H
