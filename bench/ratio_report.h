// A console reporter that, once every benchmark has run, prints each figure beside the reference
// it is judged against, measured in the same run: "ours / reference = ratio (goal)". A figure is a
// run's real time in milliseconds, or one of its user counters.
//
// A run is named by its function and arguments ("BM_Frame4K/depth:32/mode:1/threads:0"); when a
// name runs more than once (--benchmark_repetitions) its fastest run counts, the one least
// disturbed by other work on the machine.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ldw_bench {

struct Ratio {
  Ratio(std::string label_, std::string ours_, std::string reference_, std::string goal_,
        std::string counter_ = "", std::string reference_counter_ = "")
      : label(std::move(label_)),
        ours(std::move(ours_)),
        reference(std::move(reference_)),
        goal(std::move(goal_)),
        counter(std::move(counter_)),
        reference_counter(reference_counter_.empty() ? counter : std::move(reference_counter_)) {}
  std::string label;              // what is compared, for the table
  std::string ours;               // run name of the figure
  std::string reference;          // run name of what it is compared with
  std::string goal;               // the ratio wanted, as text ("<= 1.50")
  std::string counter;            // a user counter of both runs to compare; empty: their real times
  std::string reference_counter;  // the reference's counter when it is another (else `counter`)
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so that a saved run reads as plain text.
  explicit RatioReporter(std::vector<Ratio> ratios)
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular),
        ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double ms = run.GetAdjustedRealTime() *
                        benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto found = ms_.find(name);
      if (found == ms_.end() || ms < found->second) {
        ms_[name] = ms;
        for (const auto& c : run.counters)
          counters_[name + "#" + c.first] = c.second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    std::fprintf(out, "\n%-58s %11s %11s %8s  %s\n", "figure (ms unless named; same run)", "ours",
                 "reference", "ratio", "goal");
    for (const Ratio& r : ratios_) {
      const std::map<std::string, double>& values = r.counter.empty() ? ms_ : counters_;
      auto key = [](const std::string& run, const std::string& counter) {
        return counter.empty() ? run : run + "#" + counter;
      };
      const auto a = values.find(key(r.ours, r.counter)),
                 b = values.find(key(r.reference, r.reference_counter));
      if (a == values.end() || b == values.end()) continue;  // filtered out
      std::fprintf(out, "%-58s %11.2f %11.2f %8.3f  %s\n", r.label.c_str(), a->second, b->second,
                   a->second / b->second, r.goal.c_str());
    }
  }

 private:
  std::vector<Ratio> ratios_;
  std::map<std::string, double> ms_;
  std::map<std::string, double> counters_;  // "run name#counter" of the run kept in ms_
};

// BENCHMARK_MAIN with the ratio table at the end.
inline int run_with_ratios(int argc, char** argv, std::vector<Ratio> ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace ldw_bench
