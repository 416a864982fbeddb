// The plain distort when the grid's storage cannot be had. This executable replaces the global
// allocation functions so that a test can make every allocation fail for a while.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {
std::atomic<bool> fail_allocations{false};
}

// GCC cannot see that these replacements pair malloc with free, and warns about a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (fail_allocations.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

TEST(GridAllocationFailure, DistortRefusesKeepsOutputsAndReleasesTheLock) {
  lens_test::counting_plugin p;
  lens_test::apply(p, lens_test::lens_setup());
  double x = 123.0, y = 456.0;
  fail_allocations.store(true);
  const bool ok = p.distort(0.3, 0.4, x, y);
  fail_allocations.store(false);
  EXPECT_FALSE(ok);
  EXPECT_EQ(x, 123.0);
  EXPECT_EQ(y, 456.0);
  EXPECT_FALSE(p.grid_valid.load());
  EXPECT_EQ(p.start_value_calls.load(), 0);

  // The lock was released: the next call enters it, builds and answers. (A lock still held would
  // hang here; std::mutex is not recursive.)
  EXPECT_TRUE(p.distort(0.3, 0.4, x, y));
  EXPECT_TRUE(p.grid_valid.load());
  EXPECT_EQ(p.start_value_calls.load(), 315);
  double xu, yu;
  p.undistort(x, y, xu, yu);
  EXPECT_NEAR(xu, 0.3, 1e-12);
  EXPECT_NEAR(yu, 0.4, 1e-12);

  // Once the storage exists, later builds allocate nothing and succeed under the same failure.
  p.set_parameter_value("Distortion", -0.1);
  fail_allocations.store(true);
  const bool rebuilt = p.distort(0.3, 0.4, x, y);
  fail_allocations.store(false);
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(p.start_value_calls.load(), 630);
}

TEST(GridAllocationFailure, DistortPointsRefusesAndKeepsItsOutputs) {
  lens_test::counting_plugin p;
  lens_test::apply(p, lens_test::lens_setup());
  const double xy[] = {0.3, 0.4, 0.7, 0.1, 0.5, 0.5};
  double out[6] = {1, 2, 3, 4, 5, 6};
  fail_allocations.store(true);
  const bool ok = p.distort_points(xy, out, 3);
  fail_allocations.store(false);
  EXPECT_FALSE(ok);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(out[i], i + 1.0) << i;
  EXPECT_FALSE(p.grid_valid.load());
  EXPECT_EQ(p.start_value_calls.load(), 0);
  // The lock was released and the next batch builds the grid.
  EXPECT_TRUE(p.distort_points(xy, out, 3));
  EXPECT_EQ(p.start_value_calls.load(), 315);
}

// The lookup allocates nothing either, nor do the other mapping operations.
TEST(GridAllocationFailure, MappingAllocatesNothingOnceBuilt) {
  lens_test::classic_plugin p;
  lens_test::apply(p, lens_test::lens_setup());
  double x, y;
  ASSERT_TRUE(p.distort(0.5, 0.5, x, y));
  fail_allocations.store(true);
  bool ok = p.distort(0.1, 0.9, x, y);
  ok = p.undistort(0.1, 0.9, x, y) && ok;
  ok = p.distort(0.1, 0.9, 0.1, 0.9, x, y) && ok;
  const double xy[] = {0.1, 0.9, 0.2, 0.8, 0.3, 0.7, 0.4, 0.6, 0.5, 0.5};
  double out[10];
  ok = p.distort_points(xy, out, 5) && ok;
  ok = p.undistort_points(xy, out, 5) && ok;
  fail_allocations.store(false);
  EXPECT_TRUE(ok);
}

}  // namespace
