// Per-point cost of the classic plug-in's mappings and the cost of one grid build, on one core.
// Lens: test_lenses::benchmark(), a 3.6 x 2.4 cm filmback, "Distortion" 0.1, "Anamorphic Squeeze"
// 1.2, "Quartic Distortion" 0.02. Targets on the reference machine: undistort <= 12 ns, distort
// (grid built) <= 100 ns per point, one grid build <= 60 us.
#include <vector>

#include <benchmark/benchmark.h>

#include "lens_model/lens_settings.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"
#include "tests/support/test_lenses.h"

namespace {

typedef vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d> classic_plugin;

void set_lens(vorx_ld_plugin& plugin) {
  brax::set_lens(plugin, test_lenses::benchmark());
}

// A 64 x 48 lattice over the whole filmback, corners included, visited row by row as the pixel
// kernels do.
std::vector<brax::vec2d> filmback_points() {
  std::vector<brax::vec2d> points;
  for (int j = 0; j < 48; ++j) {
    for (int i = 0; i < 64; ++i)
      points.emplace_back(i / 63.0, j / 47.0);
  }
  return points;
}

// The two mappings as call objects: each call stays one the compiler sees on the concrete plug-in,
// which a member pointer would hide behind an indirect call.
struct undistort_map {
  bool operator()(vorx_ld_plugin& plugin, double x0, double y0, double& x1, double& y1) const {
    return plugin.undistort(x0, y0, x1, y1);
  }
};
struct distort_map {
  bool operator()(vorx_ld_plugin& plugin, double x0, double y0, double& x1, double& y1) const {
    return plugin.distort(x0, y0, x1, y1);
  }
};

// Every lattice point through one mapping. A first call outside the timing builds what that
// mapping builds on first use (the initial-value grid, for distort).
template <class Map>
void BM_map_points(benchmark::State& state) {
  const Map map;
  classic_plugin concrete;
  vorx_ld_plugin& plugin = concrete;
  set_lens(plugin);
  const std::vector<brax::vec2d> points = filmback_points();
  double x = 0.0, y = 0.0;
  map(plugin, 0.5, 0.5, x, y);
  for (auto _ : state) {
    for (const brax::vec2d& p : points) {
      map(plugin, p.x, p.y, x, y);
      benchmark::DoNotOptimize(x);
      benchmark::DoNotOptimize(y);
    }
  }
  state.SetItemsProcessed(state.iterations() * points.size());
  state.counters["ns_per_point"] =
      benchmark::Counter(state.iterations() * points.size(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_TEMPLATE(BM_map_points, undistort_map)
    ->Name("BM_undistort")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_map_points, distort_map)
    ->Name("BM_distort_grid_built")
    ->Unit(benchmark::kMicrosecond);

// A parameter change followed by one plain distort: the rebuild of all 315 cells plus one lookup.
// The two alternating values keep every rebuild a real change.
void BM_grid_build(benchmark::State& state) {
  classic_plugin concrete;
  vorx_ld_plugin& plugin = concrete;
  set_lens(plugin);
  double x, y;
  plugin.distort(0.5, 0.5, x, y);  // the cell storage is allocated once, as in use
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    plugin.set_parameter_value("Distortion", flip ? 0.1000001 : 0.1);
    plugin.distort(0.3, 0.7, x, y);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_grid_build)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
