// A lens applied and then removed through the effect module, the host's sampling suites serving
// each filter: what the round trip loses on a smooth image, in float.
//
// The image holds smooth waves of 9 to 23 pixels per period, the detail bilinear resampling
// softens. Mean absolute error against the original, over the colour channels of the central
// half of the frame (away from what the lens pushes out of frame), in units of white.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "host/effect_instance.h"
#include "host/module.h"
#include "lens_model/lens_settings.h"
#include "pixels/depth.h"
#include "pixels/filter.h"
#include "pixels/image.h"
#include "tests/support/test_lenses.h"

namespace {

using ldw::pixels::Depth;
using ldw::pixels::Filter;
using ldw::pixels::Image;

constexpr int kWidth = 240, kHeight = 160;
constexpr double kTwoPi = 6.283185307179586;

Image smooth_image() {
  Image img(kWidth, kHeight, Depth::kFloat);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double u = x, v = y;
      img.at<PF_PixelFloat>(x, y) = PF_PixelFloat{
          1.0f, float(0.5 + 0.3 * std::sin(kTwoPi * u / 17.0) * std::cos(kTwoPi * v / 23.0)),
          float(0.5 + 0.25 * std::sin(kTwoPi * (u + v) / 13.0)),
          float(0.4 + 0.2 * std::cos(kTwoPi * (u - 2.0 * v) / 29.0))};
    }
  return img;
}

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = ldw_host::Module::load(LDW_EFFECT_MODULE, &error);
    ASSERT_TRUE(module_) << error;
    fx_ = std::make_unique<ldw_host::EffectInstance>(*module_);
    ASSERT_TRUE(fx_->setup().ok());
    const brax::lens_settings lens = test_lenses::mild();
    for (brax::lens_field f : brax::lens_data_fields)
      ASSERT_TRUE(fx_->set_slider(brax::effect_index(f), test_lenses::slider_raw(lens, f)));
    for (brax::lens_field f : brax::coefficient_fields)
      ASSERT_TRUE(fx_->set_slider(brax::effect_index(f), test_lenses::slider_raw(lens, f)));
  }

  Image render(const Image& layer, brax::distortion_mode mode, Filter filter) {
    fx_->set_popup(brax::effect_index(brax::lens_field::distortion_mode), A_long(mode));
    ldw_host::RenderOptions options;
    options.filter = filter;
    ldw_host::FrameResult f =
        fx_->render_frame(layer, Depth::kFloat, ldw_host::RenderPath::kSmart, options);
    EXPECT_TRUE(f.ok()) << f.host_error << " " << f.err;
    return std::move(f.output);
  }

  // Apply, then Remove, each through `filter`: the mean absolute colour error over the centre.
  double round_trip_error(const Image& original, Filter filter) {
    const Image applied = render(original, brax::distortion_mode::apply, filter);
    const Image back = render(applied, brax::distortion_mode::remove, filter);
    double sum = 0;
    long n = 0;
    for (int y = kHeight / 4; y < 3 * kHeight / 4; ++y)
      for (int x = kWidth / 4; x < 3 * kWidth / 4; ++x) {
        const PF_PixelFloat a = original.at<PF_PixelFloat>(x, y);
        const PF_PixelFloat b = back.at<PF_PixelFloat>(x, y);
        sum += std::fabs(double(a.red) - b.red) + std::fabs(double(a.green) - b.green) +
               std::fabs(double(a.blue) - b.blue);
        n += 3;
      }
    return sum / double(n);
  }

  std::unique_ptr<ldw_host::Module> module_;
  std::unique_ptr<ldw_host::EffectInstance> fx_;
};

// The cubic and Lanczos filters must lose at most half of what bilinear loses.
TEST_F(RoundTrip, CubicAndLanczosLoseAtMostHalfOfBilinearsError) {
  const Image original = smooth_image();
  const double bilinear = round_trip_error(original, Filter::kBilinear);
  const double bicubic = round_trip_error(original, Filter::kBicubic);
  const double lanczos3 = round_trip_error(original, Filter::kLanczos3);
  std::printf("round trip mean absolute error: bilinear %.3g, bicubic %.3g, lanczos3 %.3g\n",
              bilinear, bicubic, lanczos3);
  // Bilinear visibly softens this image; a round trip that lost nothing would test nothing.
  EXPECT_GT(bilinear, 1e-3);
  EXPECT_LE(bicubic, 0.5 * bilinear);
  EXPECT_LE(lanczos3, 0.5 * bilinear);
}

}  // namespace
