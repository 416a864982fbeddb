#include "solve/lens_fit.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include <Eigen/Dense>
#include <ceres/ceres.h>

#include "solve/lens_evaluator.h"

namespace ldw::solve {
namespace {

// Where each free parameter sits in the full set; the held ones keep their start values.
struct free_map {
  std::vector<lens_parameter> free;
  lens_values base{};

  free_map(const fit_setup& setup) : base(setup.start) {
    for (int i = 0; i < num_lens_parameters; ++i)
      if (setup.free[i]) free.push_back(static_cast<lens_parameter>(i));
  }
  // The free parameters' start values, in the order of `free`.
  std::vector<double> start() const {
    std::vector<double> x;
    for (lens_parameter p : free)
      x.push_back(base[p]);
    return x;
  }
  lens_values with(const double* x) const {
    lens_values v = base;
    for (std::size_t k = 0; k < free.size(); ++k)
      v[free[k]] = x[k];
    return v;
  }
};

// A line c x + s y = rho with (c, s) a unit normal.
struct line {
  double c = 1.0;
  double s = 0.0;
  double rho = 0.0;
};

// The total least squares line through `q` (at least 2 points): through their centroid along
// the major axis of their scatter, angle 0.5 atan2(2 Sxy, Sxx - Syy).
line fit_line(const std::vector<layer_point>& q) {
  double mx = 0.0, my = 0.0;
  for (const layer_point& p : q) {
    mx += p.x;
    my += p.y;
  }
  mx /= q.size();
  my /= q.size();
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (const layer_point& p : q) {
    sxx += (p.x - mx) * (p.x - mx);
    syy += (p.y - my) * (p.y - my);
    sxy += (p.x - mx) * (p.y - my);
  }
  const double along = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
  line l;
  l.c = -std::sin(along);
  l.s = std::cos(along);
  l.rho = l.c * mx + l.s * my;
  return l;
}

// The undistorted positions of `points`.
std::vector<layer_point> undistort_all(const lens_evaluator& lens,
                                       const std::vector<layer_point>& points) {
  std::vector<layer_point> q;
  for (const layer_point& p : points)
    q.push_back(lens.undistort(p));
  return q;
}

// Residuals of the corners of one line: their signed distances from the line (phi, rho) after
// undistort, parameter blocks (free lens parameters, line).
class line_residuals {
 public:
  line_residuals(lens_evaluator& lens, const free_map& map, std::vector<layer_point> points)
      : lens_(lens), map_(map), points_(std::move(points)) {}

  bool operator()(double const* const* parameters, double* residuals) const {
    lens_.configure(map_.with(parameters[0]));
    const double c = std::cos(parameters[1][0]);
    const double s = std::sin(parameters[1][0]);
    for (std::size_t i = 0; i < points_.size(); ++i) {
      const layer_point q = lens_.undistort(points_[i]);
      residuals[i] = c * q.x + s * q.y - parameters[1][1];
      if (!std::isfinite(residuals[i])) return false;
    }
    return true;
  }

 private:
  lens_evaluator& lens_;
  const free_map& map_;
  std::vector<layer_point> points_;
};

// Residuals of a run of pairs: undistort(distorted) - undistorted, x then y of each pair.
class pair_residuals {
 public:
  pair_residuals(lens_evaluator& lens, const free_map& map, std::vector<point_pair> pairs)
      : lens_(lens), map_(map), pairs_(std::move(pairs)) {}

  bool operator()(double const* const* parameters, double* residuals) const {
    lens_.configure(map_.with(parameters[0]));
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      const layer_point q = lens_.undistort(pairs_[i].distorted);
      residuals[2 * i] = q.x - pairs_[i].undistorted.x;
      residuals[2 * i + 1] = q.y - pairs_[i].undistorted.y;
      if (!std::isfinite(residuals[2 * i]) || !std::isfinite(residuals[2 * i + 1])) return false;
    }
    return true;
  }

 private:
  lens_evaluator& lens_;
  const free_map& map_;
  std::vector<point_pair> pairs_;
};

template <class Functor>
using numeric_cost = ceres::DynamicNumericDiffCostFunction<Functor, ceres::CENTRAL>;

void bound_free_parameters(ceres::Problem& problem, double* x, const free_map& map) {
  for (std::size_t k = 0; k < map.free.size(); ++k) {
    problem.SetParameterLowerBound(x, static_cast<int>(k), info(map.free[k]).lower);
    problem.SetParameterUpperBound(x, static_cast<int>(k), info(map.free[k]).upper);
  }
}

ceres::Solver::Summary solve_once(ceres::Problem& problem, bool with_lines) {
  ceres::Solver::Options options;
  // The line blocks are independent of each other: the Schur complement eliminates them.
  options.linear_solver_type = with_lines ? ceres::DENSE_SCHUR : ceres::DENSE_QR;
  options.max_num_iterations = 200;
  options.function_tolerance = 1e-15;
  options.gradient_tolerance = 1e-16;
  options.parameter_tolerance = 1e-14;
  options.num_threads = 1;  // the cost functions share one plug-in
  options.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  return summary;
}

// Without distortion the lens centre has no effect at all, so from a neutral start its
// derivatives are zero, and the first step would move it by whatever rounding noise says. So the
// coefficients are fitted first with the centre where it starts, then everything together.
ceres::Solver::Summary solve(ceres::Problem& problem, double* x, const free_map& map,
                             bool with_lines) {
  std::vector<int> centre;
  for (std::size_t k = 0; k < map.free.size(); ++k)
    if (map.free[k] == offset_x || map.free[k] == offset_y) centre.push_back(static_cast<int>(k));
  if (!centre.empty() && centre.size() < map.free.size()) {
    problem.SetManifold(x, new ceres::SubsetManifold(static_cast<int>(map.free.size()), centre));
    const ceres::Solver::Summary first = solve_once(problem, with_lines);
    problem.SetManifold(x, nullptr);
    if (!first.IsSolutionUsable()) return first;
  }
  return solve_once(problem, with_lines);
}

// Standard deviations of the k free parameters (the first k columns of the problem's Jacobian J):
// the diagonal of (J^T J)^-1 scaled by the residual variance 2 cost / (m - n). J^T J is
// equilibrated (columns scaled to unit norm) before it is inverted, so that the test for a
// singular problem does not depend on the parameters' units; false when its reciprocal
// condition number is below 1e-12, where the observations leave some combination of parameters
// free.
bool deviations(ceres::Problem& problem, double cost, lens_values& out,
                std::vector<double>& covariance, const free_map& map) {
  ceres::CRSMatrix crs;
  double ignored = 0.0;
  if (!problem.Evaluate(ceres::Problem::EvaluateOptions(), &ignored, nullptr, nullptr, &crs))
    return false;
  const std::size_t m = static_cast<std::size_t>(crs.num_rows);
  const std::size_t n = static_cast<std::size_t>(crs.num_cols);
  if (m <= n) return false;
  Eigen::MatrixXd j = Eigen::MatrixXd::Zero(crs.num_rows, crs.num_cols);
  for (int r = 0; r < crs.num_rows; ++r)
    for (int i = crs.rows[r]; i < crs.rows[r + 1]; ++i)
      j(r, crs.cols[i]) = crs.values[i];
  Eigen::VectorXd scale = j.colwise().norm().transpose();
  for (Eigen::Index c = 0; c < scale.size(); ++c)
    if (!(scale(c) > 0.0)) return false;
  const Eigen::MatrixXd normal =
      (j * scale.cwiseInverse().asDiagonal()).transpose() * (j * scale.cwiseInverse().asDiagonal());
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(normal);
  const Eigen::VectorXd values = eigen.eigenvalues();
  if (!(values.minCoeff() > 1e-12 * values.maxCoeff())) return false;
  const Eigen::MatrixXd inverse =
      eigen.eigenvectors() * values.cwiseInverse().asDiagonal() * eigen.eigenvectors().transpose();
  const double variance = 2.0 * cost / static_cast<double>(m - n);
  for (std::size_t i = 0; i < map.free.size(); ++i)
    out[map.free[i]] = std::sqrt(inverse(i, i) * variance) / scale(i);
  const std::size_t k = map.free.size();
  covariance.assign(k * k, 0.0);
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = 0; j < k; ++j)
      covariance[i * k + j] = inverse(i, j) * variance / (scale(i) * scale(j));
  return true;
}

// Bounds the free parameters, solves and, when the solve is usable, fills result's deviations;
// the error says why the fit failed.
status solve_and_measure(ceres::Problem& problem, double* x, const free_map& map, bool with_lines,
                         fit_result& result) {
  bound_free_parameters(problem, x, map);
  const ceres::Solver::Summary summary = solve(problem, x, map, with_lines);
  if (!summary.IsSolutionUsable())
    return error{"the fit failed: " + summary.message, error_kind::internal};
  result.determined =
      deviations(problem, summary.final_cost, result.deviation, result.covariance, map);
  if (!result.determined) result.covariance.clear();
  return {};
}

// The solved values, rounded to 16.16, and which of them ended on a bound.
void finish_values(const free_map& map, const double* x, fit_result& result) {
  lens_values v = map.with(x);
  for (double& value : v)
    value = round_to_fixed(value);
  result.solved.values = v;
  for (std::size_t k = 0; k < map.free.size(); ++k) {
    const parameter_info& p = info(map.free[k]);
    const double margin = 1e-9 * (p.upper - p.lower);
    if (x[k] <= p.lower + margin || x[k] >= p.upper - margin)
      result.at_bound.push_back(map.free[k]);
  }
}

void add_distance(double d, double& sum_squares, double& max, std::size_t& count) {
  sum_squares += d * d;
  max = std::max(max, std::abs(d));
  ++count;
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int count_free(const free_set& free) {
  return static_cast<int>(std::count(free.begin(), free.end(), true));
}

result<fit_result> fit_straight_lines(const fit_setup& setup,
                                      const std::vector<board_corners>& boards) {
  // Every row and every column of every board, as a list of its corners.
  std::vector<std::vector<layer_point>> lines;
  std::size_t corners = 0;
  for (const board_corners& b : boards) {
    if (b.columns < 3 || b.rows < 3 ||
        b.corners.size() != static_cast<std::size_t>(b.columns) * b.rows)
      return error{"a board needs at least 3 x 3 inner corners"};
    for (int r = 0; r < b.rows; ++r)
      lines.emplace_back(b.corners.begin() + r * b.columns,
                         b.corners.begin() + (r + 1) * b.columns);
    for (int c = 0; c < b.columns; ++c) {
      std::vector<layer_point> column;
      for (int r = 0; r < b.rows; ++r)
        column.push_back(b.corners[r * b.columns + c]);
      lines.push_back(std::move(column));
    }
    corners += b.corners.size();
  }
  const free_map map(setup);
  // Each corner lies on two lines; each line has two parameters of its own.
  const std::size_t m = 2 * corners;
  const std::size_t n = map.free.size() + 2 * lines.size();
  if (m <= n)
    return error{plural(corners, "corner is", "corners are") + " too few to fit " +
                 plural(map.free.size(), "parameter", "parameters") +
                 ": show a larger board, or more views of it"};

  lens_evaluator lens(setup.frame, setup.film);
  std::vector<double> x = map.start();

  fit_result result;
  result.solved.film = setup.film;
  if (!x.empty()) {
    lens.configure(setup.start);
    std::vector<std::array<double, 2>> line_blocks(lines.size());
    ceres::Problem problem;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const line l = fit_line(undistort_all(lens, lines[i]));
      line_blocks[i] = {std::atan2(l.s, l.c), l.rho};
      auto* cost = new numeric_cost<line_residuals>(new line_residuals(lens, map, lines[i]));
      cost->AddParameterBlock(static_cast<int>(x.size()));
      cost->AddParameterBlock(2);
      cost->SetNumResiduals(static_cast<int>(lines[i].size()));
      problem.AddResidualBlock(cost, nullptr, x.data(), line_blocks[i].data());
    }
    if (status s = solve_and_measure(problem, x.data(), map, true, result); !s) return s.error();
  }
  finish_values(map, x.data(), result);

  lens.configure(result.solved.values);
  double sum_squares = 0.0;
  for (const std::vector<layer_point>& points : lines) {
    const std::vector<layer_point> q = undistort_all(lens, points);
    const line l = fit_line(q);
    for (const layer_point& p : q)
      add_distance(l.c * p.x + l.s * p.y - l.rho, sum_squares, result.max_px,
                   result.residual_count);
  }
  result.rms_px = std::sqrt(sum_squares / result.residual_count);
  return result;
}

board_residuals straightness(const lens& l, const pixel_frame& frame, const board_corners& board) {
  lens_evaluator evaluator(frame, l.film);
  evaluator.configure(l.values);
  board_residuals out;
  out.undistorted = undistort_all(evaluator, board.corners);
  out.distances.assign(2 * board.corners.size(), 0.0);
  out.vectors.assign(board.corners.size(), layer_point{});
  // Row r holds corners r * columns .. r * columns + columns - 1; column c every columns-th.
  auto measure = [&](const std::vector<std::size_t>& members, int which) {
    std::vector<layer_point> q;
    for (std::size_t i : members)
      q.push_back(out.undistorted[i]);
    const line l = fit_line(q);
    for (std::size_t i : members) {
      const double d = l.c * out.undistorted[i].x + l.s * out.undistorted[i].y - l.rho;
      out.distances[2 * i + which] = d;
      out.vectors[i].x += d * l.c;
      out.vectors[i].y += d * l.s;
    }
  };
  for (int r = 0; r < board.rows; ++r) {
    std::vector<std::size_t> members;
    for (int c = 0; c < board.columns; ++c)
      members.push_back(std::size_t(r) * board.columns + c);
    measure(members, 0);
  }
  for (int c = 0; c < board.columns; ++c) {
    std::vector<std::size_t> members;
    for (int r = 0; r < board.rows; ++r)
      members.push_back(std::size_t(r) * board.columns + c);
    measure(members, 1);
  }
  double sum_squares = 0.0;
  std::size_t count = 0;
  for (double d : out.distances)
    add_distance(d, sum_squares, out.max_px, count);
  out.rms_px = count ? std::sqrt(sum_squares / count) : 0.0;
  return out;
}

result<fit_result> fit_point_pairs(const fit_setup& setup, const std::vector<point_pair>& pairs) {
  const free_map map(setup);
  const std::size_t k = map.free.size();
  // 2 N equations must outnumber k parameters.
  if (2 * pairs.size() <= k)
    return error{plural(pairs.size(), "pair is", "pairs are") + " too few to fit " +
                 plural(k, "parameter", "parameters") + ": at least " + std::to_string(k / 2 + 1) +
                 " are needed"};

  lens_evaluator lens(setup.frame, setup.film);
  std::vector<double> x = map.start();

  fit_result result;
  result.solved.film = setup.film;
  if (!x.empty()) {
    ceres::Problem problem;
    // Runs of pairs, so that each central difference maps a run rather than the whole set.
    constexpr std::size_t run = 64;
    for (std::size_t first = 0; first < pairs.size(); first += run) {
      const std::size_t last = std::min(pairs.size(), first + run);
      std::vector<point_pair> part(pairs.begin() + first, pairs.begin() + last);
      auto* cost = new numeric_cost<pair_residuals>(new pair_residuals(lens, map, part));
      cost->AddParameterBlock(static_cast<int>(x.size()));
      cost->SetNumResiduals(static_cast<int>(2 * part.size()));
      problem.AddResidualBlock(cost, nullptr, x.data());
    }
    if (status s = solve_and_measure(problem, x.data(), map, false, result); !s) return s.error();
  }
  finish_values(map, x.data(), result);

  lens.configure(result.solved.values);
  double sum_squares = 0.0;
  for (const point_pair& p : pairs) {
    const layer_point q = lens.undistort(p.distorted);
    // The distance in the plane: RMS and max of the whole displacement, not of each axis.
    const double d = std::hypot(q.x - p.undistorted.x, q.y - p.undistorted.y);
    add_distance(d, sum_squares, result.max_px, result.residual_count);
  }
  result.rms_px = std::sqrt(sum_squares / result.residual_count);
  return result;
}

}  // namespace ldw::solve
