// Small fixtures shared by the lens model tests.
#ifndef TESTS_LENS_MODEL_TEST_SUPPORT_H
#define TESTS_LENS_MODEL_TEST_SUPPORT_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lens_model/lens_settings.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"
#include "tests/support/test_lenses.h"

namespace lens_test {

using classic_plugin = vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>;
using classic_model = brax::classic_zev_mixed_distortion<brax::vec2d, brax::mat2d>;
using generic_model = brax::generic_distortion_base<brax::vec2d, brax::mat2d, 5>;

inline std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Equal to the last bit (tells 0.0 from -0.0, accepts identical NaNs).
inline bool same_bits(double a, double b) {
  return bits_of(a) == bits_of(b);
}

// The same result of two computations that perform the same IEEE operations: equal to the last
// bit, or both NaN. A NaN's sign and payload are not fixed by the source: the compiler may swap the
// operands of + and *, and x86 passes on the first operand's NaN when both are NaN.
inline bool same_result(double a, double b) {
  return same_bits(a, b) || (a != a && b != b);
}

// The lens most mapping tests use (test_lenses::every_coefficient), and how a test gives a lens to
// a plug-in: lens data, coefficients, initialize_parameters.
inline brax::lens_settings lens_setup() {
  return test_lenses::every_coefficient();
}

inline void apply(vorx_ld_plugin& plugin, const brax::lens_settings& lens) {
  brax::set_lens(plugin, lens);
}

// Counts the calls of the virtual distort with a start value; the grid build makes one per cell.
class counting_plugin : public classic_plugin {
 public:
  using classic_plugin::distort;
  std::atomic<int> start_value_calls{0};

  bool distort(double x0, double y0, double x1_start, double y1_start, double& x1,
               double& y1) override {
    start_value_calls.fetch_add(1, std::memory_order_relaxed);
    return classic_plugin::distort(x0, y0, x1_start, y1_start, x1, y1);
  }
};

// Captures what the process writes to its standard output (the file descriptor, so C stdio and
// std::cout alike) between construction and text().
class stdout_capture {
 public:
  stdout_capture() { testing::internal::CaptureStdout(); }
  std::string text() { return testing::internal::GetCapturedStdout(); }
};

}  // namespace lens_test

#endif  // TESTS_LENS_MODEL_TEST_SUPPORT_H
