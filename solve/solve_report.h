// What a solve's report shows, as data: the views with their corners and residual vectors, the
// residuals, the parameters with their standard deviations and covariance, the solved lens's
// displacement over the frame with a grid through it, and the uncertainty of that displacement at
// each point of a grid, with the worst point. `ldwarp solve --report` hands it to the report
// script (tools/ldwarp/solve_report.py), which draws it; nothing here draws or writes.
#ifndef LDWARP_SOLVE_SOLVE_REPORT_H
#define LDWARP_SOLVE_SOLVE_REPORT_H

#include <string>
#include <vector>

#include "solve/lens_solve.h"

namespace ldw::solve {

// The uncertainty of the undistortion at a point: the standard deviation of the displacement
// undistort(p) - p, in pixels (the root of the trace of J C J^T, with J the displacement's
// Jacobian in the free parameters by central differences and C their covariance).
struct uncertainty_grid {
  std::vector<double> xs, ys;    // the grid's columns and rows, layer pixels
  std::vector<double> sigma_px;  // row by row
  double worst_x = 0, worst_y = 0, worst_px = 0;
};
// Empty (no columns) when the fit is not determined, or has no free parameters.
uncertainty_grid undistortion_uncertainty(const solve_outcome& s, int columns, int rows);

// The report's data as one JSON object. `labels` name the views by their positions in the list
// the solve was given, and `paths` say where the report finds their images (empty: it shows the
// corners alone); `source` is "chessboard", "opencv" or "points".
std::string solve_report_json(const solve_outcome& s, const std::vector<std::string>& labels,
                              const std::vector<std::string>& paths, const std::string& source,
                              const std::string& lens_file);

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_SOLVE_REPORT_H
