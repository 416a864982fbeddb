// Pixel comparisons for the pixel tests: exact for integer pixels, within 1e-6 for float ones.
#ifndef TESTS_PIXELS_PIXEL_CHECKS_H
#define TESTS_PIXELS_PIXEL_CHECKS_H

#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace pixel_checks {

template <class C>
void expect_channel(C got, C want, const char* channel, const std::string& where) {
  if constexpr (std::is_floating_point_v<C>) {
    EXPECT_NEAR(got, want, 1e-6) << channel << ", " << where;
  } else {
    EXPECT_EQ(got, want) << channel << ", " << where;
  }
}

// Red, green and blue.
template <class P>
void expect_colour(const P& got, const P& want, const std::string& where) {
  expect_channel(got.red, want.red, "red", where);
  expect_channel(got.green, want.green, "green", where);
  expect_channel(got.blue, want.blue, "blue", where);
}

// Alpha and the colour.
template <class P>
void expect_pixel(const P& got, const P& want, const std::string& where) {
  expect_channel(got.alpha, want.alpha, "alpha", where);
  expect_colour(got, want, where);
}

}  // namespace pixel_checks

#endif  // TESTS_PIXELS_PIXEL_CHECKS_H
