// The host's samplers: exact at integer positions, alpha-weighted bilinear in between, rounding to
// nearest at 8 and 16 bits, transparent outside. Expected values are worked by hand from
//   alpha = sum w a,  colour = sum w a c / alpha.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>

#include "pixels/depth.h"
#include "pixels/image.h"
#include "pixels/sampler.h"
#include "tests/pixels/pixel_checks.h"

namespace {

using ldw::pixels::Depth;
using ldw::pixels::Image;

constexpr PF_Fixed kHalf = 32768, kQuarter = 16384, kOne = 65536;

// A 2 x 2 fixture: two opaque pixels on top, a transparent one with colour and a faint one below.
template <class P>
Image fixture(const P (&px)[4], A_long rowbytes, Depth depth) {
  Image w(2, 2, depth, rowbytes);
  w.at<P>(0, 0) = px[0];
  w.at<P>(1, 0) = px[1];
  w.at<P>(0, 1) = px[2];
  w.at<P>(1, 1) = px[3];
  return w;
}

using pixel_checks::expect_pixel;

std::string at(PF_Fixed x, PF_Fixed y) {
  return std::to_string(x) + "," + std::to_string(y);
}

template <class P>
struct SampleCase {
  const char* what;
  PF_Fixed x, y;
  P want;
};

// Samples `w` at each case's position; the output starts non-zero so an untouched pixel shows.
template <class P, std::size_t N>
void expect_subpixel(const Image& w, const SampleCase<P> (&cases)[N], const std::string& where) {
  for (const SampleCase<P>& c : cases) {
    P got{1, 2, 3, 4};
    ldw::pixels::subpixel_sample(*w.get(), c.x, c.y, &got);
    expect_pixel(got, c.want, std::string(c.what) + " at " + at(c.x, c.y) + where);
  }
}

TEST(Sampler8, MatchesHandWorkedValuesWithTightAndPaddedRows) {
  const PF_Pixel8 px[4] = {
      {255, 200, 100, 0}, {255, 100, 50, 255}, {0, 255, 255, 255}, {51, 10, 20, 30}};
  const SampleCase<PF_Pixel8> cases[] = {
      {"integer (0, 0) is the pixel", 0, 0, {255, 200, 100, 0}},
      {"integer (0, 1) keeps a transparent pixel's colour", 0, kOne, {0, 255, 255, 255}},
      {"integer (1, 1)", kOne, kOne, {51, 10, 20, 30}},
      // 0.5 p00 + 0.5 p10: blue 127.5 rounds up.
      {"half-way across", kHalf, 0, {255, 150, 75, 128}},
      // 0.75 p00 + 0.25 p10: green 87.5 -> 88, blue 63.75 -> 64.
      {"a quarter across", kQuarter, 0, {255, 175, 88, 64}},
      // 0.5 p00 + 0.5 p01 (alpha 0): alpha 127.5 -> 128, colour p00's alone.
      {"half-way down onto a transparent pixel", 0, kHalf, {128, 200, 100, 0}},
      // 0.25 each: alpha 561 / 4 = 140.25; red 77010 / 561 = 137.3; green 39270 / 561 = 70;
      // blue 66555 / 561 = 118.6.
      {"centre of the four", kHalf, kHalf, {140, 137, 70, 119}},
      {"one pixel left of the world", -kOne, 0, {0, 0, 0, 0}},
      // half p00, half transparent outside: the colour stays p00's.
      {"half a pixel left of the world", -kHalf, 0, {128, 200, 100, 0}},
      {"half a pixel right of the world", kOne + kHalf, 0, {128, 100, 50, 255}},
      {"half a pixel below the world", kOne, kOne + kHalf, {26, 10, 20, 30}},
      {"far outside", 100 * kOne, -100 * kOne, {0, 0, 0, 0}},
      {"most negative position", std::numeric_limits<PF_Fixed>::min(), 0, {0, 0, 0, 0}},
      {"most positive position",
       std::numeric_limits<PF_Fixed>::max(),
       std::numeric_limits<PF_Fixed>::max(),
       {0, 0, 0, 0}},
  };
  for (A_long rowbytes : {0, 20}) {
    const Image w = fixture(px, rowbytes, Depth::k8);
    expect_subpixel(w, cases, " rowbytes " + std::to_string(rowbytes));
  }
}

TEST(Sampler16, WhiteIs32768AndHalvesRoundUp) {
  const PF_Pixel16 px[4] = {{32768, 20000, 10000, 0},
                            {32768, 10000, 5001, 32768},
                            {0, 32768, 32768, 32768},
                            {0, 0, 0, 0}};
  const Image w = fixture(px, 0, Depth::k16);
  const SampleCase<PF_Pixel16> cases[] = {
      {"integer (0, 0)", 0, 0, {32768, 20000, 10000, 0}},
      // green (10000 + 5001) / 2 = 7500.5 -> 7501; blue 16384.
      {"half-way across", kHalf, 0, {32768, 15000, 7501, 16384}},
      // the transparent p01 adds no colour; alpha 16384.
      {"half-way down onto a transparent pixel", 0, kHalf, {16384, 20000, 10000, 0}},
      // 0.75 p10 + 0.25 p00 at 3/4 across: red 12500, green 6250.75 -> 6251, blue 24576.
      {"three quarters across", 3 * kQuarter, 0, {32768, 12500, 6251, 24576}},
      {"outside", -kOne, -kOne, {0, 0, 0, 0}},
  };
  expect_subpixel(w, cases, "");
}

TEST(SamplerFloat, AlphaWeightedAndExactAtIntegersAboveWhiteToo) {
  const PF_PixelFloat px[4] = {{1.0f, 0.8f, 0.4f, 0.0f},
                               {1.0f, 0.4f, 0.2f, 4.0f},
                               {0.0f, 1.0f, 1.0f, 1.0f},
                               {0.2f, 0.04f, 0.08f, 0.12f}};
  const Image w = fixture(px, 0, Depth::kFloat);
  const SampleCase<PF_PixelFloat> cases[] = {
      {"integer (1, 1)", kOne, kOne, {0.2f, 0.04f, 0.08f, 0.12f}},
      {"integer (1, 0), above white", kOne, 0, {1.0f, 0.4f, 0.2f, 4.0f}},
      {"half-way across", kHalf, 0, {1.0f, 0.6f, 0.3f, 2.0f}},
      {"half-way down onto a transparent pixel", 0, kHalf, {0.5f, 0.8f, 0.4f, 0.0f}},
      // 0.25 each: alpha 2.2 / 4 = 0.55; red (0.8 + 0.4 + 0.008) / 2.2 = 0.549090...
      {"centre of the four", kHalf, kHalf, {0.55f, 1.208f / 2.2f, 0.616f / 2.2f, 4.024f / 2.2f}},
      {"half a pixel left of the world", -kHalf, 0, {0.5f, 0.8f, 0.4f, 0.0f}},
      {"one pixel right of the world", 2 * kOne, 0, {0, 0, 0, 0}},
  };
  expect_subpixel(w, cases, "");
  // Exactly the stored bits at an integer position, where c a / a need not give c back.
  PF_PixelFloat got{};
  ldw::pixels::subpixel_sample(*w.get(), kOne, kOne, &got);
  EXPECT_EQ(got.red, 0.04f);
  EXPECT_EQ(got.green, 0.08f);
  EXPECT_EQ(got.blue, 0.12f);
}

TEST(SamplerNearest, TakesTheNearestPixelAndHalvesGoRightAndDown) {
  Image w(3, 1, Depth::k8);
  for (int x = 0; x < 3; ++x)
    w.at<PF_Pixel8>(x, 0) = PF_Pixel8{255, A_u_char(10 * (x + 1)), 0, 0};
  struct {
    PF_Fixed x;
    A_u_char red;
  } cases[] = {{0, 10},
               {kHalf - 1, 10},
               {kHalf, 20},
               {-kHalf, 10},
               {-kHalf - 1, 0},
               {2 * kOne + kHalf - 1, 30},
               {2 * kOne + kHalf, 0}};
  for (const auto& c : cases) {
    PF_Pixel8 got{};
    ldw::pixels::nn_sample(*w.get(), c.x, 0, &got);
    EXPECT_EQ(got.red, c.red) << c.x;
  }
}

}  // namespace
