// Mapping calls overlapping on one plug-in: one grid build, race-free caches, one thread's results.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using brax::vec2d;
using lens_test::same_bits;

const int thread_count = 8;

std::vector<vec2d> query_points() {
  std::vector<vec2d> points;
  for (int j = 0; j < 17; ++j) {
    for (int i = 0; i < 23; ++i)
      points.emplace_back(-0.1 + i * 0.055, -0.1 + j * 0.075);
  }
  return points;
}

// Runs body(thread_index) on thread_count threads released together.
template <class F>
void run_together(F body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < thread_count)
        std::this_thread::yield();
      body(t);
    });
  }
  for (std::thread& th : threads)
    th.join();
}

// What one thread alone gets from map(plugin, x0, y0, x1, y1) at each point, on a plug-in of its
// own.
template <class Map>
std::vector<vec2d> one_thread_results(const std::vector<vec2d>& points, Map map) {
  lens_test::classic_plugin reference;
  lens_test::apply(reference, lens_test::lens_setup());
  std::vector<vec2d> expected;
  for (const vec2d& q : points) {
    double x, y;
    map(reference, q.x, q.y, x, y);
    expected.emplace_back(x, y);
  }
  return expected;
}

// Every thread's result at every point equals `expected` to the bit.
testing::AssertionResult all_threads_agree(const std::vector<std::vector<vec2d>>& results,
                                           const std::vector<vec2d>& expected) {
  for (size_t t = 0; t < results.size(); ++t) {
    for (size_t i = 0; i < expected.size(); ++i) {
      if (!same_bits(results[t][i].x, expected[i].x) || !same_bits(results[t][i].y, expected[i].y))
        return testing::AssertionFailure()
               << "thread " << t << ", point " << i << ": (" << results[t][i].x << ", "
               << results[t][i].y << "), expected (" << expected[i].x << ", " << expected[i].y
               << ")";
    }
  }
  return testing::AssertionSuccess();
}

TEST(ConcurrentMapping, FreshPluginBuildsTheGridOnceAndAgreesWithOneThread) {
  const std::vector<vec2d> points = query_points();
  const std::vector<vec2d> expected =
      one_thread_results(points, [](vorx_ld_plugin& plugin, double x0, double y0, double& x1,
                                    double& y1) { plugin.distort(x0, y0, x1, y1); });

  for (int trial = 0; trial < 10; ++trial) {
    lens_test::counting_plugin p;
    lens_test::apply(p, lens_test::lens_setup());
    std::vector<std::vector<vec2d>> results(thread_count, std::vector<vec2d>(points.size()));
    run_together([&](int t) {
      vorx_ld_plugin& plugin = p;
      // Each thread walks the points from a different place, so first calls hit different cells.
      for (size_t k = 0; k < points.size(); ++k) {
        const size_t i = (k + t * 37) % points.size();
        plugin.distort(points[i].x, points[i].y, results[t][i].x, results[t][i].y);
      }
    });
    ASSERT_EQ(p.start_value_calls.load(), 315) << "trial " << trial;
    ASSERT_TRUE(all_threads_agree(results, expected)) << "trial " << trial;
  }
}

TEST(ConcurrentMapping, FirstEvaluationsFillTheCacheRaceFree) {
  const std::vector<vec2d> points = query_points();
  const std::vector<vec2d> expected =
      one_thread_results(points, [](vorx_ld_plugin& plugin, double x0, double y0, double& x1,
                                    double& y1) { plugin.undistort(x0, y0, x1, y1); });
  for (int trial = 0; trial < 10; ++trial) {
    lens_test::classic_plugin p;
    lens_test::apply(p, lens_test::lens_setup());
    ASSERT_FALSE(p.model.derived_valid.load());
    std::vector<std::vector<vec2d>> results(thread_count, std::vector<vec2d>(points.size()));
    run_together([&](int t) {
      for (size_t i = 0; i < points.size(); ++i) {
        double x, y;
        p.undistort(points[i].x, points[i].y, x, y);
        results[t][i] = vec2d(x, y);
        // Start-value solves write the statistics concurrently as well.
        p.distort(points[i].x, points[i].y, points[i].x, points[i].y, x, y);
      }
    });
    ASSERT_TRUE(all_threads_agree(results, expected)) << "trial " << trial;
    EXPECT_GE(p.model.max_iteration_count.load(), p.model.iteration_count.load());
  }
}

// Batches from every thread at once on one fresh plug-in: the grid is built once, and each
// thread's points are the single calls' (the same bits, or NaN where those give NaN). Threads
// batch different lengths from different places, so that blocks and tails differ between them.
TEST(ConcurrentMapping, BatchesShareOnePluginAndAgreeWithTheSingleCalls) {
  const std::vector<vec2d> points = query_points();
  const std::vector<vec2d> distorted =
      one_thread_results(points, [](vorx_ld_plugin& plugin, double x0, double y0, double& x1,
                                    double& y1) { plugin.distort(x0, y0, x1, y1); });
  const std::vector<vec2d> undistorted =
      one_thread_results(points, [](vorx_ld_plugin& plugin, double x0, double y0, double& x1,
                                    double& y1) { plugin.undistort(x0, y0, x1, y1); });
  std::vector<double> xy;
  for (const vec2d& q : points) {
    xy.push_back(q.x);
    xy.push_back(q.y);
  }
  const std::size_t n = points.size();
  for (int trial = 0; trial < 10; ++trial) {
    lens_test::counting_plugin p;
    lens_test::apply(p, lens_test::lens_setup());
    std::vector<int> mismatches(thread_count, 0);
    run_together([&](int t) {
      const std::size_t first = (t * 37) % n;
      const std::size_t count = std::min(n - first, static_cast<std::size_t>(50 + 13 * t));
      std::vector<double> out(2 * count);
      for (int round = 0; round < 4; ++round) {
        const bool distort = (round + t) % 2 == 0;
        const bool ok = distort ? p.distort_points(xy.data() + 2 * first, out.data(), count)
                                : p.undistort_points(xy.data() + 2 * first, out.data(), count);
        if (!ok) ++mismatches[t];
        const std::vector<vec2d>& expected = distort ? distorted : undistorted;
        for (std::size_t i = 0; i < count; ++i) {
          if (!lens_test::same_result(out[2 * i], expected[first + i].x) ||
              !lens_test::same_result(out[2 * i + 1], expected[first + i].y))
            ++mismatches[t];
        }
      }
    });
    ASSERT_EQ(p.start_value_calls.load(), 315) << "trial " << trial;
    for (int t = 0; t < thread_count; ++t)
      ASSERT_EQ(mismatches[t], 0) << "trial " << trial << ", thread " << t;
    EXPECT_GE(p.model.max_iteration_count.load(), p.model.iteration_count.load());
  }
}

}  // namespace
