// Small fixtures shared by the lens model tests.
#ifndef TESTS_LENS_MODEL_TEST_SUPPORT_H
#define TESTS_LENS_MODEL_TEST_SUPPORT_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lens_model/vorx_ldp_classic_zev_mixed.h"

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

// The lens most mapping tests use: a 3.6 x 2.4 cm filmback with its lens center
// slightly off the filmback center, and all five coefficients away from their defaults, so that the
// x and y factors, the squeeze and the curvatures all take part.
struct lens_setup {
  double width_cm = 3.6;
  double height_cm = 2.4;
  double offset_x_cm = 0.05;
  double offset_y_cm = -0.03;
  double coefficients[5] = {0.1, 1.2, 0.05, -0.03, 0.02};
};

inline void apply(vorx_ld_plugin& plugin, const lens_setup& lens) {
  plugin.set_parameter_value("vorx_focal_length_cm", 3.5);
  plugin.set_parameter_value("vorx_filmback_width_cm", lens.width_cm);
  plugin.set_parameter_value("vorx_filmback_height_cm", lens.height_cm);
  plugin.set_parameter_value("vorx_lens_center_offset_x_cm", lens.offset_x_cm);
  plugin.set_parameter_value("vorx_lens_center_offset_y_cm", lens.offset_y_cm);
  plugin.set_parameter_value("vorx_pixel_aspect", 1.0);
  const char* names[5] = {"Distortion", "Anamorphic Squeeze", "Curvature X", "Curvature Y",
                          "Quartic Distortion"};
  for (int i = 0; i < 5; ++i)
    plugin.set_parameter_value(names[i], lens.coefficients[i]);
  plugin.initialize_parameters();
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
