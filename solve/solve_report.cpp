/*
 * Gathers a finished solve into one JSON text, and works out how far the fit's uncertainty moves
 * undistorted positions. The solved lens is evaluated afresh for the pair residuals, the
 * displacement field and the bent grid lines, while figures such as the rms and the covariance are
 * copied from the fit. The uncertainty comes from nudging each free parameter both ways, building
 * a Jacobian and carrying the covariance through it. Grids run from edge to edge of the frame and
 * are stored row by row, and an undetermined fit gives an empty grid, which the report writes as
 * null.
 */
#include "solve/solve_report.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "solve/lens_evaluator.h"

namespace ldw::solve {
namespace {

using json = nlohmann::ordered_json;

// Central differences of the displacement in each free parameter: a step far below any
// parameter's standard deviation that still moves the undistorted position by well over the
// rounding of doubles (a coefficient of 1e-6 moves a corner by about 1e-3 px).
constexpr double kStep = 1e-6;

// Columns and rows of the grids: points across the frame, its edges included.
std::vector<double> across(double lo, double hi, int n) {
  // Both ends are included, so n must be at least 2: from -0.5 to 1919.5 with n = 33 the step is
  // 60.
  std::vector<double> v;
  for (int i = 0; i < n; ++i)
    v.push_back(lo + (hi - lo) * i / (n - 1));
  return v;
}

json point_json(const layer_point& p) {
  return json::array({p.x, p.y});
}

// `view` is the position in the list the solve was given, not among the boards fitted; it picks
// the label and path. Past the end of `labels` the label becomes, for example, "images[3]". `r`
// must hold a vector for each corner of `b`.
json board_json(const board_corners& b, const board_residuals& r, std::size_t view,
                const std::vector<std::string>& labels, const std::vector<std::string>& paths) {
  json j;
  j["image"] = view;
  j["label"] = view < labels.size() ? labels[view] : "images[" + std::to_string(view) + "]";
  j["path"] = view < paths.size() ? paths[view] : "";
  j["columns"] = b.columns;
  j["rows"] = b.rows;
  json corners = json::array(), vectors = json::array();
  for (std::size_t i = 0; i < b.corners.size(); ++i) {
    corners.push_back(point_json(b.corners[i]));
    vectors.push_back(point_json(r.vectors[i]));
  }
  j["corners"] = corners;
  j["residuals"] = vectors;
  j["distances"] = r.distances;
  j["rms_px"] = r.rms_px;
  j["max_px"] = r.max_px;
  return j;
}

}  // namespace

uncertainty_grid undistortion_uncertainty(const solve_outcome& s, int columns, int rows) {
  uncertainty_grid g;
  // Kept in ascending parameter order; the columns of the Jacobian follow it and must match the
  // order of the covariance's rows and columns.
  std::vector<lens_parameter> free;
  for (int i = 0; i < num_lens_parameters; ++i)
    if (s.setup.free[i]) free.push_back(static_cast<lens_parameter>(i));
  const std::size_t k = free.size();
  // Returns before xs is filled: solve_report_json takes an empty xs to mean that there is no
  // uncertainty to show.
  if (!s.fit.determined || k == 0 || s.fit.covariance.size() != k * k) return g;
  const pixel_frame& frame = s.setup.frame;
  g.xs = across(-0.5, frame.width - 0.5, columns);
  g.ys = across(-0.5, frame.height - 0.5, rows);
  lens_evaluator lens(frame, s.fit.solved.film);
  // The Jacobian of the undistorted position at every point: 2 rows a point, k columns.
  std::vector<double> jacobian(g.xs.size() * g.ys.size() * 2 * k);
  for (std::size_t c = 0; c < k; ++c) {
    // Both copies start from the solved values, so a single parameter differs at a time.
    lens_values plus = s.fit.solved.values, minus = s.fit.solved.values;
    plus[free[c]] += kStep;
    minus[free[c]] -= kStep;
    std::vector<layer_point> ahead, behind;
    // The evaluator holds one set of values, so all points are taken with `plus` before it is
    // configured again with `minus`. Both passes visit the points in the same order, which lets
    // index p pair them up.
    lens.configure(plus);
    for (double y : g.ys)
      for (double x : g.xs)
        ahead.push_back(lens.undistort({x, y}));
    lens.configure(minus);
    for (double y : g.ys)
      for (double x : g.xs)
        behind.push_back(lens.undistort({x, y}));
    for (std::size_t p = 0; p < ahead.size(); ++p) {
      // The point itself does not move with the parameters, so this is the displacement's
      // derivative as well as the position's. Point p owns rows 2p (x) and 2p + 1 (y): with k = 3,
      // the y row of point 2 starts at index 15.
      jacobian[(2 * p) * k + c] = (ahead[p].x - behind[p].x) / (2 * kStep);
      jacobian[(2 * p + 1) * k + c] = (ahead[p].y - behind[p].y) / (2 * kStep);
    }
  }
  const std::vector<double>& cov = s.fit.covariance;
  for (std::size_t p = 0; p < g.xs.size() * g.ys.size(); ++p) {
    // trace(J C J^T) = sum over both rows r of J_r C J_r^T.
    double variance = 0.0;
    for (int r = 0; r < 2; ++r) {
      const double* row = &jacobian[(2 * p + r) * k];
      for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = 0; b < k; ++b)
          variance += row[a] * cov[a * k + b] * row[b];
    }
    // Rounding can leave a variance that should be zero slightly negative, and its root would be
    // NaN.
    const double sigma = std::sqrt(std::max(0.0, variance));
    g.sigma_px.push_back(sigma);
    // Strictly greater, so the first of equal points is kept; if every sigma is 0, the worst point
    // stays at its initial zeros.
    if (sigma > g.worst_px) {
      g.worst_px = sigma;
      // Points run along x first: with 33 columns, p = 70 is column 4 of row 2.
      g.worst_x = g.xs[p % g.xs.size()];
      g.worst_y = g.ys[p / g.xs.size()];
    }
  }
  return g;
}

std::string solve_report_json(const solve_outcome& s, const std::vector<std::string>& labels,
                              const std::vector<std::string>& paths, const std::string& source,
                              const std::string& lens_file) {
  const pixel_frame& frame = s.setup.frame;
  const fit_result& r = s.fit;
  json j;
  j["source"] = source;
  j["summary"] = s.summary;
  j["lens_file"] = lens_file;
  j["width"] = frame.width;
  j["height"] = frame.height;
  j["filmback_cm"] = {r.solved.film.width_cm, r.solved.film.height_cm};
  j["lines"] = s.lines;
  j["rms_px"] = r.rms_px;
  j["max_px"] = r.max_px;
  j["residual_count"] = r.residual_count;
  j["determined"] = r.determined;
  json parameters = json::array();
  json free_names = json::array();
  for (int i = 0; i < num_lens_parameters; ++i) {
    const parameter_info& p = info(static_cast<lens_parameter>(i));
    json row;
    row["name"] = p.name;
    row["value"] = r.solved.values[i];
    row["free"] = bool(s.setup.free[i]);
    if (s.setup.free[i]) {
      free_names.push_back(p.name);
      // An undetermined fit has no "deviation" key at all, rather than a zero that would read as
      // certainty.
      if (r.determined) row["deviation"] = r.deviation[i];
    }
    parameters.push_back(row);
  }
  j["parameters"] = parameters;
  j["free"] = free_names;
  const std::size_t k = free_names.size();
  json covariance = json::array();
  // The size test sits in the loop's condition, so a covariance that is not k x k leaves an empty
  // array. Its rows and columns follow the order of "free".
  for (std::size_t a = 0; a < k && r.covariance.size() == k * k; ++a)
    covariance.push_back(
        std::vector<double>(r.covariance.begin() + a * k, r.covariance.begin() + (a + 1) * k));
  j["covariance"] = covariance;
  j["warnings"] = s.warnings;

  json views = json::array();
  // fitted_views translates a board's index into its place in the given list: if it holds 0, 2, 3,
  // then board 1 takes label 2.
  for (std::size_t i = 0; i < s.boards.size(); ++i)
    views.push_back(board_json(s.boards[i], straightness(r.solved, frame, s.boards[i]),
                               s.fitted_views[i], labels, paths));
  j["views"] = views;
  json held = json::array();
  for (const held_out_view& h : s.held_out)
    held.push_back(board_json(h.board, h.residual, h.view, labels, paths));
  j["held_out"] = held;

  lens_evaluator lens(frame, r.solved.film);
  lens.configure(r.solved.values);
  json pairs = json::array();
  for (const point_pair& p : s.pairs) {
    const layer_point q = lens.undistort(p.distorted);
    pairs.push_back({p.distorted.x, p.distorted.y, q.x - p.undistorted.x, q.y - p.undistorted.y});
  }
  j["pairs"] = pairs;  // distorted x, y and the residual vector's x, y

  // The displacement undistort(p) - p over the frame, and the plate's grid lines undistorted.
  const int columns = 65;
  // 64 intervals across and as many down as keep the cells about square: 1920 x 1080 gives 36
  // intervals, so 37 rows, 30 px apart.
  const int rows = std::max(2, int(std::lround(64.0 * frame.height / frame.width)) + 1);
  const std::vector<double> xs = across(-0.5, frame.width - 0.5, columns);
  const std::vector<double> ys = across(-0.5, frame.height - 0.5, rows);
  json dx = json::array(), dy = json::array();
  for (double y : ys) {
    std::vector<double> row_x, row_y;
    for (double x : xs) {
      const layer_point q = lens.undistort({x, y});
      row_x.push_back(q.x - x);
      row_y.push_back(q.y - y);
    }
    dx.push_back(row_x);
    dy.push_back(row_y);
  }
  j["distortion"] = {{"xs", xs}, {"ys", ys}, {"dx", dx}, {"dy", dy}};
  json lines = json::array();
  const int divisions = 12;
  // Thirteen lines each way, both edges included, stored in turn as vertical, horizontal, vertical
  // and so on. Each is sampled at 65 points because a straight line on the plate may come out
  // curved.
  for (int i = 0; i <= divisions; ++i) {
    json vertical = json::array(), horizontal = json::array();
    for (int t = 0; t <= 64; ++t) {
      const double x = -0.5 + frame.width * double(i) / divisions;
      const double y = -0.5 + frame.height * double(t) / 64;
      vertical.push_back(point_json(lens.undistort({x, y})));
      const double hx = -0.5 + frame.width * double(t) / 64;
      const double hy = -0.5 + frame.height * double(i) / divisions;
      horizontal.push_back(point_json(lens.undistort({hx, hy})));
    }
    lines.push_back(vertical);
    lines.push_back(horizontal);
  }
  j["grid_lines"] = lines;

  // Half as fine as the displacement grid, since each point is undistorted twice for every free
  // parameter: 33 x 19 points for 1920 x 1080.
  const uncertainty_grid u = undistortion_uncertainty(
      s, 33, std::max(2, int(std::lround(32.0 * frame.height / frame.width)) + 1));
  if (!u.xs.empty()) {
    json sigma = json::array();
    // Cuts the flat list into one array a row, so sigma_px[y][x] goes with ys[y] and xs[x], as dx
    // and dy do.
    for (std::size_t y = 0; y < u.ys.size(); ++y)
      sigma.push_back(std::vector<double>(u.sigma_px.begin() + y * u.xs.size(),
                                          u.sigma_px.begin() + (y + 1) * u.xs.size()));
    j["uncertainty"] = {{"xs", u.xs},
                        {"ys", u.ys},
                        {"sigma_px", sigma},
                        {"worst", {{"x", u.worst_x}, {"y", u.worst_y}, {"sigma_px", u.worst_px}}}};
  } else {
    j["uncertainty"] = nullptr;
  }
  return j.dump(1) + "\n";
}

}  // namespace ldw::solve
