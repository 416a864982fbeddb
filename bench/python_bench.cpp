// The cost per point of ldwarp.Lens.distort called from Python on an array of 1,000,000 points,
// against the model's batch distort_points over the same points in C++, on one core.
// The last line gives the two figures and their ratio; target: Python within 1.3 times the C++
// cost per point. The lens: "Distortion" 0.1, "Anamorphic Squeeze" 1.2, "Quartic Distortion" 0.02
// on a 3.6 x 2.4 cm filmback (values on the 16.16 grid, so both sides have the very same lens).
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include "lens_model/lens_settings.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"

namespace py = pybind11;

namespace {

constexpr std::size_t point_count = 1000000;

brax::lens_settings bench_lens() {
  brax::lens_settings lens;
  lens.filmback_width_cm = 3.6;
  lens.filmback_height_cm = 2.4;
  lens.distortion = 0.1;          // 6553.6 / 65536: rounded to 6554 / 65536 by the effect
  lens.anamorphic_squeeze = 1.2;  // likewise; set below to the rounded values
  lens.quartic_distortion = 0.02;
  for (double* v : {&lens.filmback_width_cm, &lens.filmback_height_cm, &lens.distortion,
                    &lens.anamorphic_squeeze, &lens.quartic_distortion}) {
    std::int32_t raw = 0;
    brax::double_to_fixed(*v, raw);
    *v = brax::fixed_to_double(raw);
  }
  return lens;
}

// Seeded points over the filmback, x then y.
const std::vector<double>& points() {
  static const std::vector<double> xy = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> v(2 * point_count);
    for (double& c : v)
      c = unit(rng);
    return v;
  }();
  return xy;
}

void set_items(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * point_count));
}

void BM_cpp_distort(benchmark::State& state) {
  vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d> model;
  brax::set_lens(model, bench_lens());
  const std::vector<double>& in = points();
  std::vector<double> out(in.size());
  model.distort_points(in.data(), out.data(), point_count);  // the grid, built once as in use
  for (auto _ : state) {
    model.distort_points(in.data(), out.data(), point_count);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_items(state);
}
BENCHMARK(BM_cpp_distort)->Unit(benchmark::kMillisecond);

void BM_python_distort(benchmark::State& state) {
  py::gil_scoped_acquire gil;
  py::module_ ldwarp = py::module_::import("ldwarp");
  const brax::lens_settings l = bench_lens();
  py::dict settings;
  settings["Filmback Width cm"] = l.filmback_width_cm;
  settings["Filmback Height cm"] = l.filmback_height_cm;
  settings["Distortion"] = l.distortion;
  settings["Anamorphic Squeeze"] = l.anamorphic_squeeze;
  settings["Quartic Distortion"] = l.quartic_distortion;
  py::object lens = ldwarp.attr("Lens")(settings);
  py::array_t<double> in({static_cast<py::ssize_t>(point_count), py::ssize_t{2}});
  std::copy(points().begin(), points().end(), in.mutable_data());
  py::object distort = lens.attr("distort");
  distort(in);  // the grid, built once as in use
  for (auto _ : state) {
    py::object out = distort(in);
    benchmark::DoNotOptimize(out.ptr());
  }
  set_items(state);
}
BENCHMARK(BM_python_distort)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's CPU time per point for the closing line: the median where repetitions
// are asked for, else the one run. CPU time, because other processes on the same core would count
// in real time.
class per_point_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if ((r.run_type == Run::RT_Iteration || median) && r.iterations > 0) {
        const std::string name = r.run_name.function_name;
        if (medians_.count(name) && !median) continue;
        ns_per_point[name] =
            r.cpu_accumulated_time * 1e9 / (static_cast<double>(r.iterations) * point_count);
        if (median) medians_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns_per_point;

 private:
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  py::scoped_interpreter interpreter;
  py::module_::import("sys").attr("path").attr("insert")(0, LDWARP_PYTHON_DIR);
  benchmark::Initialize(&argc, argv);
  per_point_reporter reporter;
  {
    // The benchmarks take the GIL themselves; the module releases it while it maps.
    py::gil_scoped_release released;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  benchmark::Shutdown();
  auto cpp = reporter.ns_per_point.find("BM_cpp_distort");
  auto python = reporter.ns_per_point.find("BM_python_distort");
  if (cpp != reporter.ns_per_point.end() && python != reporter.ns_per_point.end())
    std::printf("CPU time per point: Python %.2f ns, C++ %.2f ns, ratio %.3f (target <= 1.3)\n",
                python->second, cpp->second, python->second / cpp->second);
  return 0;
}
