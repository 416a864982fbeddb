// Per-point cost of the classic plug-in's batch mappings, against OpenCV's iterative
// cv::undistortPoints on the equivalent radial lens, in the same run and on one core.
//
// The lens: "Distortion" k1 = 0.1 and "Quartic Distortion" k2 = 0.02, squeeze 1, no curvature, on a
// 3.6 x 2.4 cm filmback, R = half its diagonal. Our plain distort inverts
//   q = p (1 + k1 r^2 + k2 r^4)
// in lens coordinates, which is what cv::undistortPoints inverts for distortion coefficients
// (k1, k2, 0, 0, 0): with points given in cm across the filmback (x W, y H), camera matrix
// fx = fy = R and principal point (W / 2, H / 2), its normalised coordinates are our lens
// coordinates. OpenCV iterates with TermCriteria(COUNT + EPS, 20, 1e-8) and maps back through the
// same matrix.
//
// Targets on one core: distort_points at least 8 times faster per point than OpenCV,
// undistort_points at most 4 ns per point. The last lines printed give the figures and the ratio
// (medians where repetitions are asked for).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "lens_model/vorx_ldp_classic_zev_mixed.h"

namespace {

typedef vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d> classic_plugin;

const double width_cm = 3.6;
const double height_cm = 2.4;
const double k1 = 0.1;
const double k2 = 0.02;

void set_lens(vorx_ld_plugin& plugin) {
  plugin.set_parameter_value("vorx_focal_length_cm", 3.5);
  plugin.set_parameter_value("vorx_filmback_width_cm", width_cm);
  plugin.set_parameter_value("vorx_filmback_height_cm", height_cm);
  plugin.set_parameter_value("vorx_lens_center_offset_x_cm", 0.0);
  plugin.set_parameter_value("vorx_lens_center_offset_y_cm", 0.0);
  plugin.set_parameter_value("vorx_pixel_aspect", 1.0);
  plugin.set_parameter_value("Distortion", k1);
  plugin.set_parameter_value("Quartic Distortion", k2);
  plugin.initialize_parameters();
}

// A 64 x 48 lattice over the whole filmback, corners included, row by row, as x, y pairs.
std::vector<double> filmback_points() {
  std::vector<double> xy;
  for (int j = 0; j < 48; ++j) {
    for (int i = 0; i < 64; ++i) {
      xy.push_back(i / 63.0);
      xy.push_back(j / 47.0);
    }
  }
  return xy;
}

void set_points_counter(benchmark::State& state, std::size_t points) {
  state.SetItemsProcessed(state.iterations() * points);
  state.counters["points"] = static_cast<double>(points);
}

template <bool distort>
void BM_batch(benchmark::State& state) {
  classic_plugin plugin;
  set_lens(plugin);
  const std::vector<double> in = filmback_points();
  std::vector<double> out(in.size());
  const std::size_t n = in.size() / 2;
  plugin.distort_points(in.data(), out.data(), n);  // the grid, built once as in use
  for (auto _ : state) {
    if (distort) {
      plugin.distort_points(in.data(), out.data(), n);
    } else {
      plugin.undistort_points(in.data(), out.data(), n);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_points_counter(state, n);
}
BENCHMARK_TEMPLATE(BM_batch, false)->Name("BM_undistort_points");
BENCHMARK_TEMPLATE(BM_batch, true)->Name("BM_distort_points");

// The same points one call at a time, through the interface, for comparison.
void BM_distort_single(benchmark::State& state) {
  classic_plugin concrete;
  vorx_ld_plugin& plugin = concrete;
  set_lens(plugin);
  const std::vector<double> in = filmback_points();
  std::vector<double> out(in.size());
  const std::size_t n = in.size() / 2;
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i)
      plugin.distort(in[2 * i], in[2 * i + 1], out[2 * i], out[2 * i + 1]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_points_counter(state, n);
}
BENCHMARK(BM_distort_single);

void BM_opencv_undistort_points(benchmark::State& state) {
  cv::setNumThreads(1);
  const std::vector<double> unit = filmback_points();
  const int n = static_cast<int>(unit.size() / 2);
  cv::Mat in(n, 1, CV_64FC2);
  for (int i = 0; i < n; ++i)
    in.at<cv::Vec2d>(i) = cv::Vec2d(unit[2 * i] * width_cm, unit[2 * i + 1] * height_cm);
  const double radius = 0.5 * std::sqrt(width_cm * width_cm + height_cm * height_cm);
  const cv::Matx33d camera(radius, 0, 0.5 * width_cm, 0, radius, 0.5 * height_cm, 0, 0, 1);
  const cv::Vec<double, 5> coefficients(k1, k2, 0, 0, 0);
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20, 1e-8);
  cv::Mat out(n, 1, CV_64FC2);
  for (auto _ : state) {
    cv::undistortPoints(in, out, camera, coefficients, cv::noArray(), camera, criteria);
    benchmark::DoNotOptimize(out.data);
    benchmark::ClobberMemory();
  }
  set_points_counter(state, static_cast<std::size_t>(n));
}
BENCHMARK(BM_opencv_undistort_points);

// The console output as usual, and ns per point of each benchmark remembered: the median where
// there are repetitions, else the single run.
class per_point_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns_per_point;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const auto points = run.counters.find("points");
      if (points == run.counters.end() || points->second.value <= 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      const std::string name = run.run_name.function_name;
      if (median || ns_per_point.count(name) == 0 || run.repetitions <= 1)
        ns_per_point[name] = seconds * 1e9 / points->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  per_point_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto figure = [&](const char* name) {
    const auto found = reporter.ns_per_point.find(name);
    return found == reporter.ns_per_point.end() ? 0.0 : found->second;
  };
  const double ours = figure("BM_distort_points");
  const double opencv = figure("BM_opencv_undistort_points");
  const double undistort = figure("BM_undistort_points");
  if (ours > 0 && opencv > 0)
    std::printf(
        "distort_points %.2f ns/point, cv::undistortPoints %.2f ns/point: %.1fx (target >= 8x)\n",
        ours, opencv, opencv / ours);
  if (undistort > 0) std::printf("undistort_points %.2f ns/point (target <= 4 ns)\n", undistort);
  return 0;
}
