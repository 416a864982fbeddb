// The bicubic (Catmull-Rom) and Lanczos-3 samplers: their weights, the pixel itself at integer
// positions, constant images kept constant (alpha-weighted too), symmetry, values worked by hand
// at half-pixel positions, transparency outside the layer, and the clamping policy per depth.
//
// Hand values at a half-pixel position come from the weights there:
//   Catmull-Rom  (-1, 9, 9, -1) / 16 on taps i - 1 .. i + 2,
//   Lanczos-3    (18, -100, 450, 450, -100, 18) / 736 on taps i - 2 .. i + 3
// (L(0.5) = 6 / pi^2, L(1.5) = -4 / (3 pi^2), L(2.5) = 0.24 / pi^2, normalised to sum 1).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "pixels/depth.h"
#include "pixels/filter.h"
#include "pixels/filter_kernels.h"
#include "pixels/image.h"
#include "pixels/sampler.h"
#include "tests/pixels/pixel_checks.h"

namespace {

using ldw::pixels::CatmullRom;
using ldw::pixels::Depth;
using ldw::pixels::Filter;
using ldw::pixels::Image;
using ldw::pixels::Lanczos3;

constexpr PF_Fixed kOne = 65536, kHalf = 32768;

template <class P>
P sample(Filter filter, const Image& w, PF_Fixed x, PF_Fixed y) {
  P out{1, 2, 3, 4};
  ldw::pixels::dispatch_filter(filter, [&](auto tag) {
    ldw::pixels::sample_with<decltype(tag)::kFilter>(*w.get(), x, y, &out);
  });
  return out;
}

std::string at(Filter f, PF_Fixed x, PF_Fixed y) {
  return std::string(ldw::pixels::filter_name(f)) + " at " + std::to_string(x / 65536.0) + ", " +
         std::to_string(y / 65536.0);
}

template <class P>
bool same(const P& a, const P& b) {
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

template <class P>
std::string text(const P& p) {
  return "{" + std::to_string(double(p.alpha)) + ", " + std::to_string(double(p.red)) + ", " +
         std::to_string(double(p.green)) + ", " + std::to_string(double(p.blue)) + "}";
}

constexpr Filter kFiltered[] = {Filter::kBicubic, Filter::kLanczos3};

// ---- the weights --------------------------------------------------------------------------------

template <class Kernel>
void check_weights(const char* name) {
  constexpr int n = 2 * Kernel::kRadius;
  double w[n], m[n];
  Kernel::weights(0, w);
  for (int k = 0; k < n; ++k)
    EXPECT_EQ(w[k], k == Kernel::kRadius - 1 ? 1.0 : 0.0) << name << " at 0, tap " << k;
  int asymmetric = 0, off_unity = 0;
  double worst = 0;
  for (std::uint32_t f = 1; f < 65536u; ++f) {
    Kernel::weights(f, w);
    Kernel::weights(65536u - f, m);
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      sum += w[k];
      if (w[k] != m[n - 1 - k]) ++asymmetric;
    }
    // A normalised weight is within half an ulp of its quotient: six of them, a few ulps of 1.
    if (std::fabs(sum - 1.0) > 1e-15) ++off_unity;
    worst = std::fmax(worst, std::fabs(sum - 1.0));
  }
  EXPECT_EQ(asymmetric, 0) << name << ": w(t) mirrored must be w(1 - t) bit for bit";
  EXPECT_EQ(off_unity, 0) << name << ": the weights must sum to 1, worst " << worst;
}

TEST(FilterWeights, DeltaAtZeroSymmetricAndSummingToOneAtEveryFraction) {
  check_weights<CatmullRom>("Catmull-Rom");
  check_weights<Lanczos3>("Lanczos-3");
}

TEST(FilterWeights, HalfAndQuarterPixelsMatchTheKernelsWorkedByHand) {
  double w[6];
  CatmullRom::weights(32768, w);
  const double cubic_half[4] = {-1.0 / 16, 9.0 / 16, 9.0 / 16, -1.0 / 16};
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(w[k], cubic_half[k]) << "tap " << k;
  // t = 1/4: -t (1 - t)^2 / 2 = -9/128, (3/64 - 5/16 + 2) / 2 = 111/128, (-3/64 + 1/4 + 1/4) / 2
  // = 29/128, -t^2 (1 - t) / 2 = -3/128.
  CatmullRom::weights(16384, w);
  const double cubic_quarter[4] = {-9.0 / 128, 111.0 / 128, 29.0 / 128, -3.0 / 128};
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(w[k], cubic_quarter[k]) << "tap " << k;
  Lanczos3::weights(32768, w);
  const double lanczos_half[6] = {18, -100, 450, 450, -100, 18};
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(w[k], lanczos_half[k] / 736.0, 1e-15) << "tap " << k;
  // t = 1/4, from sinc(d) sinc(d / 3) with the library's sine, normalised: an independent route
  // to the same weights.
  const double pi = 3.141592653589793;
  double raw[6], sum = 0;
  for (int k = -2; k <= 3; ++k) {
    const double d = 0.25 - k;
    raw[k + 2] = std::sin(pi * d) / (pi * d) * std::sin(pi * d / 3) / (pi * d / 3);
    sum += raw[k + 2];
  }
  Lanczos3::weights(16384, w);
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(w[k], raw[k] / sum, 1e-15) << "tap " << k;
}

// ---- images -------------------------------------------------------------------------------------

// Channel values as fractions of white, stored at the depth of P (rounded at 8 and 16 bits).
template <class P>
P pixel_of(double a, double r, double g, double b) {
  using C = typename ldw::pixels::PixelTraits<P>::Channel;
  constexpr double white = ldw::pixels::PixelTraits<P>::kWhite;
  auto c = [](double v) {
    return ldw::pixels::PixelTraits<P>::kInteger ? C(std::floor(v * white + 0.5)) : C(v * white);
  };
  return P{c(a), c(r), c(g), c(b)};
}

// A 7 x 5 image of unrelated values and alphas, a fully transparent pixel among them.
template <class P>
Image busy_image(Depth depth) {
  Image w(7, 5, depth);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const int h = (x * 37 + y * 91 + 11) % 101;
      w.at<P>(x, y) = pixel_of<P>(x == 3 && y == 2 ? 0.0 : 0.2 + 0.008 * h, 0.01 * ((h * 7) % 100),
                                  0.01 * ((h * 13) % 100), 0.01 * ((h * 29) % 100));
    }
  return w;
}

template <class P>
class FilteredSampler : public ::testing::Test {};
using PixelTypes = ::testing::Types<PF_Pixel8, PF_Pixel16, PF_PixelFloat>;
TYPED_TEST_SUITE(FilteredSampler, PixelTypes);

template <class P>
constexpr Depth depth_of = ldw::pixels::PixelTraits<P>::kDepth;

TYPED_TEST(FilteredSampler, IntegerPositionsGiveThePixelItselfAndTransparentOutside) {
  using P = TypeParam;
  const Image w = busy_image<P>(depth_of<P>);
  for (Filter f : kFiltered)
    for (int y = -3; y < 8; ++y)
      for (int x = -3; x < 10; ++x) {
        const bool inside = x >= 0 && y >= 0 && x < 7 && y < 5;
        const P want = inside ? w.at<P>(x, y) : P{};
        const P got = sample<P>(f, w, x * kOne, y * kOne);
        EXPECT_TRUE(same(got, want)) << at(f, x * kOne, y * kOne) << ": " << text(got);
      }
}

// Constant colour stays constant at any position, also where alpha varies from pixel to pixel
// and near the edge, where the transparent outside pulls alpha down; a constant alpha stays too.
TYPED_TEST(FilteredSampler, ConstantColourStaysConstantWhateverTheAlphas) {
  using P = TypeParam;
  const P colour = pixel_of<P>(1.0, 0.3, 0.6, 0.9);
  struct Case {
    const char* what;
    double alpha_step;  // alpha of pixel (x, y): 0.4 + step * ((x + 2 y) % 3)
  };
  for (const Case c :
       {Case{"opaque", 0.0}, Case{"constant alpha 0.4", 0.0}, Case{"alphas 0.4, 0.6, 0.8", 0.2}}) {
    Image w(9, 8, depth_of<P>);
    const bool opaque = std::string(c.what) == "opaque";
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 9; ++x) {
        P p = colour;
        if (!opaque) p.alpha = pixel_of<P>(0.4 + c.alpha_step * ((x + 2 * y) % 3), 0, 0, 0).alpha;
        w.at<P>(x, y) = p;
      }
    for (Filter f : kFiltered)
      for (PF_Fixed y = -2 * kOne; y < 9 * kOne; y += 21845 + 7)
        for (PF_Fixed x = -2 * kOne; x < 10 * kOne; x += 13107 + 3) {
          const P got = sample<P>(f, w, x, y);
          const std::string where = std::string(c.what) + ", " + at(f, x, y) + ": " + text(got);
          const bool interior = x >= 3 * kOne && y >= 3 * kOne && x < 5 * kOne && y < 4 * kOne;
          if (c.alpha_step == 0.0 && interior) {
            EXPECT_EQ(got.alpha, w.at<P>(0, 0).alpha) << where;
          }
          if (got.alpha == 0 && !interior) continue;  // colour 0 where the mixed alpha is
          pixel_checks::expect_colour(got, colour, where);
        }
  }
}

// The image mirrored left to right, sampled at the mirrored position, gives the same pixel (the
// sums run in the other order, so within one unit at 8 and 16 bits and 1e-6 in float); likewise
// top to bottom.
TYPED_TEST(FilteredSampler, MirroredImageAtTheMirroredPositionGivesTheSamePixel) {
  using P = TypeParam;
  const Image w = busy_image<P>(depth_of<P>);
  Image across(7, 5, depth_of<P>), down(7, 5, depth_of<P>);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      across.at<P>(6 - x, y) = w.at<P>(x, y);
      down.at<P>(x, 4 - y) = w.at<P>(x, y);
    }
  const double tolerance = std::is_same_v<P, PF_PixelFloat> ? 1e-6 : 1.0;
  auto near = [&](const P& a, const P& b) {
    return std::fabs(double(a.alpha) - b.alpha) <= tolerance &&
           std::fabs(double(a.red) - b.red) <= tolerance &&
           std::fabs(double(a.green) - b.green) <= tolerance &&
           std::fabs(double(a.blue) - b.blue) <= tolerance;
  };
  for (Filter f : kFiltered)
    for (PF_Fixed y = -kOne; y < 5 * kOne; y += 17000)
      for (PF_Fixed x = -kOne; x < 7 * kOne; x += 9000) {
        const P got = sample<P>(f, w, x, y);
        const P a = sample<P>(f, across, 6 * kOne - x, y);
        const P d = sample<P>(f, down, x, 4 * kOne - y);
        EXPECT_TRUE(near(got, a)) << at(f, x, y) << ": " << text(got) << " mirrored " << text(a);
        EXPECT_TRUE(near(got, d)) << at(f, x, y) << ": " << text(got) << " mirrored " << text(d);
      }
}

// ---- values worked by hand ----------------------------------------------------------------------

// An opaque 6 x 6 image of value row[x] + col[y] (in units of white / 255); at (2.5, 2.5) the
// weights give row and column parts apart:
//   Catmull-Rom  row (-20 + 9 60 + 9 100 - 170) / 16 = 78.125, column (-8 + 9 16 + 9 40 - 24) / 16
//                = 29.5: 107.625
//   Lanczos-3    row (18 10 - 100 20 + 450 60 + 450 100 - 100 170 + 18 200) / 736 = 56780 / 736,
//                column (-100 8 + 450 16 + 450 40 - 100 24) / 736 = 22000 / 736: 107.038...
// At (2.5, 2) only the row part and column 16 count: 94.125 and 93.147.
template <class P>
Image separable_image() {
  const double row[6] = {10, 20, 60, 100, 170, 200}, col[6] = {0, 8, 16, 40, 24, 0};
  Image w(6, 6, depth_of<P>);
  using C = typename ldw::pixels::PixelTraits<P>::Channel;
  const double unit = std::is_same_v<P, PF_Pixel16>  ? 100.0
                      : std::is_same_v<P, PF_Pixel8> ? 1.0
                                                     : 1.0 / 255;
  const C white = C(ldw::pixels::PixelTraits<P>::kWhite);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const C v = C((row[x] + col[y]) * unit);
      w.at<P>(x, y) = P{white, v, C(unit * 5), C(unit * (row[x] + col[y]) / 2)};
    }
  return w;
}

struct HandCase {
  Filter filter;
  PF_Fixed x, y;
  double value;  // in units of the separable image
};
const HandCase kHandCases[] = {
    {Filter::kBicubic, 2 * kOne + kHalf, 2 * kOne + kHalf, 107.625},
    {Filter::kLanczos3, 2 * kOne + kHalf, 2 * kOne + kHalf, 78780.0 / 736},
    {Filter::kBicubic, 2 * kOne + kHalf, 2 * kOne, 94.125},
    {Filter::kLanczos3, 2 * kOne + kHalf, 2 * kOne, 56780.0 / 736 + 16},
};

TEST(FilteredSamplerValues, HalfPixelPositionsAtEightBits) {
  const Image w = separable_image<PF_Pixel8>();
  for (const HandCase& c : kHandCases) {
    const PF_Pixel8 got = sample<PF_Pixel8>(c.filter, w, c.x, c.y);
    EXPECT_EQ(got.alpha, 255) << at(c.filter, c.x, c.y);
    EXPECT_EQ(got.red, A_u_char(std::floor(c.value + 0.5))) << at(c.filter, c.x, c.y);
    EXPECT_EQ(got.green, 5) << at(c.filter, c.x, c.y);
  }
}

// At 16 bits (units of 100): Catmull-Rom's 10762.5 is exact and rounds up to 10763.
TEST(FilteredSamplerValues, HalfPixelPositionsAtSixteenBitsRoundHalvesUp) {
  const Image w = separable_image<PF_Pixel16>();
  const A_u_short want[] = {10763, 10704, 9413, 9315};
  for (std::size_t i = 0; i < std::size(kHandCases); ++i) {
    const HandCase& c = kHandCases[i];
    EXPECT_EQ(std::floor(c.value * 100 + 0.5), want[i]) << "the table's own arithmetic";
    const PF_Pixel16 got = sample<PF_Pixel16>(c.filter, w, c.x, c.y);
    EXPECT_EQ(got.alpha, 32768) << at(c.filter, c.x, c.y);
    EXPECT_EQ(got.red, want[i]) << at(c.filter, c.x, c.y);
    EXPECT_EQ(got.green, 500) << at(c.filter, c.x, c.y);
  }
}

TEST(FilteredSamplerValues, HalfPixelPositionsInFloat) {
  const Image w = separable_image<PF_PixelFloat>();
  for (const HandCase& c : kHandCases) {
    const PF_PixelFloat got = sample<PF_PixelFloat>(c.filter, w, c.x, c.y);
    EXPECT_EQ(got.alpha, 1.0f) << at(c.filter, c.x, c.y);
    EXPECT_NEAR(got.red, c.value / 255, 1e-6) << at(c.filter, c.x, c.y);
    EXPECT_NEAR(got.blue, c.value / 510, 1e-6) << at(c.filter, c.x, c.y);
  }
}

// One row of four pixels (three rows tall, so the position's row is whole), sampled at 1.5 by
// Catmull-Rom: weights (-1, 9, 9, -1) / 16 on pixels 0 .. 3.
template <class P>
Image row_image(const double (&alpha)[4], const double (&red)[4]) {
  Image w(4, 3, depth_of<P>);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      w.at<P>(x, y) = pixel_of<P>(alpha[x], red[x], 0.5, 0);
  return w;
}

// Alphas (1, 1, 0, 0), reds (100, 210, ., .) / 255: alpha (-1 + 9) / 16 = 1/2; red
// (-100 + 9 210) / 8 = 223.75, above both opaque pixels: the premultiplied mix divided back.
TEST(FilteredSamplerValues, AlphaWeightedAcrossAnAlphaEdge) {
  const double alpha[4] = {1, 1, 0, 0}, red[4] = {100.0 / 255, 210.0 / 255, 0.9, 0.1};
  const PF_Fixed x = kOne + kHalf, y = kOne;
  const PF_Pixel8 p8 = sample<PF_Pixel8>(Filter::kBicubic, row_image<PF_Pixel8>(alpha, red), x, y);
  EXPECT_EQ(p8.alpha, 128);  // 127.5 rounds up
  EXPECT_EQ(p8.red, 224);
  EXPECT_EQ(p8.green, 128);  // 0.5 of 255 stored as 128, kept
  const PF_PixelFloat pf =
      sample<PF_PixelFloat>(Filter::kBicubic, row_image<PF_PixelFloat>(alpha, red), x, y);
  EXPECT_NEAR(pf.alpha, 0.5, 1e-7);
  EXPECT_NEAR(pf.red, 223.75 / 255, 1e-6);
}

// Overshoot: reds (0, 1, 1, 0) give (9 + 9) / 16 = 1.125 and reds (1, 0, 0, 1) give -1/8 at 1.5.
// At 8 and 16 bits they clamp to white and 0; in float colour is left as it comes and alpha,
// (0, 1, 1, 0) likewise 1.125, clamps to 1 (its colour, constant, stays).
TEST(FilteredSamplerValues, OvershootClampsAtEightAndSixteenBitsAndColourNotInFloat) {
  const double opaque[4] = {1, 1, 1, 1}, bump[4] = {0, 1, 1, 0}, dip[4] = {1, 0, 0, 1};
  const PF_Fixed x = kOne + kHalf, y = kOne;
  EXPECT_EQ(sample<PF_Pixel8>(Filter::kBicubic, row_image<PF_Pixel8>(opaque, bump), x, y).red, 255);
  EXPECT_EQ(sample<PF_Pixel8>(Filter::kBicubic, row_image<PF_Pixel8>(opaque, dip), x, y).red, 0);
  EXPECT_EQ(sample<PF_Pixel16>(Filter::kBicubic, row_image<PF_Pixel16>(opaque, bump), x, y).red,
            32768);
  EXPECT_EQ(sample<PF_Pixel16>(Filter::kBicubic, row_image<PF_Pixel16>(opaque, dip), x, y).red, 0);
  EXPECT_EQ(
      sample<PF_PixelFloat>(Filter::kBicubic, row_image<PF_PixelFloat>(opaque, bump), x, y).red,
      1.125f);
  EXPECT_EQ(
      sample<PF_PixelFloat>(Filter::kBicubic, row_image<PF_PixelFloat>(opaque, dip), x, y).red,
      -0.125f);
  const double half[4] = {0.5, 0.5, 0.5, 0.5};
  const PF_PixelFloat a =
      sample<PF_PixelFloat>(Filter::kBicubic, row_image<PF_PixelFloat>(bump, half), x, y);
  EXPECT_EQ(a.alpha, 1.0f);
  EXPECT_EQ(a.red, 0.5f);
  const PF_Pixel8 a8 = sample<PF_Pixel8>(Filter::kBicubic, row_image<PF_Pixel8>(bump, half), x, y);
  EXPECT_EQ(a8.alpha, 255);
  EXPECT_EQ(a8.red, 128);
}

// Near and beyond the edge of an opaque 3 x 3 image of one colour: the taps outside are
// transparent. Catmull-Rom at x = -0.5 has pixel 0 and 1 at weights 9/16 and -1/16: alpha 1/2.
// Lanczos-3 at x = -2.5 reaches pixel 0 alone, at 18/736: alpha 6.24 of 255. Catmull-Rom there,
// and both filters further out, see nothing.
TEST(FilteredSamplerValues, OutsideTheLayerIsTransparent) {
  Image w(3, 3, Depth::k8);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      w.at<PF_Pixel8>(x, y) = PF_Pixel8{255, 40, 80, 120};
  struct {
    Filter filter;
    PF_Fixed x;
    PF_Pixel8 want;
  } cases[] = {
      {Filter::kBicubic, -kHalf, {128, 40, 80, 120}},
      {Filter::kLanczos3, -2 * kOne - kHalf, {6, 40, 80, 120}},
      {Filter::kBicubic, -2 * kOne - kHalf, {0, 0, 0, 0}},
      {Filter::kLanczos3, -3 * kOne - kHalf, {0, 0, 0, 0}},
      {Filter::kBicubic, 2 * kOne + kHalf, {128, 40, 80, 120}},
      {Filter::kLanczos3, std::numeric_limits<PF_Fixed>::min(), {0, 0, 0, 0}},
      {Filter::kBicubic, std::numeric_limits<PF_Fixed>::max(), {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const PF_Pixel8 got = sample<PF_Pixel8>(c.filter, w, c.x, kOne);
    EXPECT_TRUE(same(got, c.want)) << at(c.filter, c.x, kOne) << ": " << text(got);
  }
}

}  // namespace
