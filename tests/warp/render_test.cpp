// Frames of the real effect module through our host: the sample positions the kernels ask for,
// both render paths at every depth they support, and the render commands' errors and clean-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/warp/render_fixture.h"

namespace warp_test {
namespace {

// Every recorded position against `expected(layer_x, layer_y, fx, fy)`, output pixel (x, y)
// standing for layer pixel (x - origin.h, y - origin.v).
template <class Expected>
void expect_positions(const FrameResult& frame, Expected expected) {
  const ldw::pixels::RecordedPositions& rec = frame.positions;
  ASSERT_EQ(rec.width, frame.output.width());
  ASSERT_EQ(rec.height, frame.output.height());
  int mismatches = 0;
  for (int y = 0; y < rec.height; ++y) {
    for (int x = 0; x < rec.width; ++x) {
      const std::size_t i = rec.index(x, y);
      PF_Fixed ex = 0, ey = 0;
      expected(x - frame.origin.h, y - frame.origin.v, ex, ey);
      if (rec.sampled[i] == 0 || rec.x[i] != ex || rec.y[i] != ey) {
        if (++mismatches <= 5)
          ADD_FAILURE() << "output pixel " << x << ", " << y << ": sampled " << int(rec.sampled[i])
                        << " at (" << rec.x[i] << ", " << rec.y[i] << "), expected (" << ex << ", "
                        << ey << ")";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The layer as the output at `depth` holds it, placed at the frame's origin in a transparent
// world of the output's size.
Image placed(const Image& layer, const FrameResult& frame) {
  const Image converted = layer.converted(frame.output.depth());
  Image expected(frame.output.width(), frame.output.height(), frame.output.depth());
  ldw::pixels::dispatch(frame.output.depth(), [&](auto tag) {
    using P = typename decltype(tag)::Pixel;
    for (int y = 0; y < layer.height(); ++y)
      for (int x = 0; x < layer.width(); ++x)
        expected.at<P>(x + frame.origin.h, y + frame.origin.v) = converted.at<P>(x, y);
  });
  return expected;
}

using RenderPositions = EffectTest;

// With the model's identity coefficients (the defaults), in both directions, pixel (x, y) is
// sampled at exactly (x * 65536, y * 65536), so every layer pixel comes out as it went in; on the
// plain path the layer sits at frame setup's origin (2, 2) with a transparent border around it.
TEST_F(RenderPositions, IdentityLensSamplesEveryPixelAtItsOwnPosition) {
  const Image layer = pattern_layer(9, 7);
  for (const path_depth& c : kPathsAndDepths) {
    for (A_long mode : {kApply, kRemove}) {
      SCOPED_TRACE(describe(c) + (mode == kApply ? ", apply" : ", remove"));
      auto effect = make_instance();
      ASSERT_TRUE(effect->set_popup(kMode, mode));
      const FrameResult frame = render(*effect, layer, c.depth, c.path);
      ASSERT_TRUE(frame.ok()) << frame.err << " " << frame.host_error << " "
                              << frame.accounting.describe();
      const int border = c.path == RenderPath::kPlain ? 2 : 0;
      EXPECT_EQ(frame.origin.h, border);
      EXPECT_EQ(frame.origin.v, border);
      EXPECT_EQ(frame.output.width(), 9 + 2 * border);
      EXPECT_EQ(frame.output.height(), 7 + 2 * border);
      expect_positions(frame, [](int x, int y, PF_Fixed& fx, PF_Fixed& fy) {
        fx = x * 65536;
        fy = y * 65536;
      });
      EXPECT_TRUE(frame.output.same_pixels(placed(layer, frame)));
    }
  }
}

struct lens_frame {
  const char* what;
  int width, height;
  warp_test::lens lens;
  // The field of view in layer pixels, raw 16.16; all zero for the defaults (the whole layer).
  PF_Fixed fov[4];
};

const lens_frame kLensFrames[] = {
    // Pixel (0, 0) of this layer reaches the model as the unit point (0.005, -0.01).
    {"100 x 50, barrel lens, default field of view", 100, 50, test_lenses::barrel(), {0, 0, 0, 0}},
    {"17 x 11, every coefficient, offset lens", 17, 11, mild_lens(), {0, 0, 0, 0}},
    {"23 x 15, squeeze 2, fractional field of view beyond the layer",
     23,
     15,
     test_lenses::squeezed(),
     {fixed(-1.25), fixed(0.5), fixed(25.75), fixed(13.125)}},
};

// Applying distortion, the 16.16 positions the sampler is asked for equal, to the bit, those
// worked out from the formulas with the sliders' values in the model's units, on both paths and
// at every depth.
TEST_F(RenderPositions, ApplyPositionsMatchTheFormulasToTheBit) {
  for (const lens_frame& f : kLensFrames) {
    const Image layer = pattern_layer(f.width, f.height);
    const lens l = test_lenses::on_sliders(f.lens);
    view v = {f.height, 0.0f, 0.0f, float(f.width), float(f.height)};
    const bool custom_fov = f.fov[2] != 0;
    if (custom_fov)
      v = {f.height, float(f.fov[0] / 65536.0), float(f.fov[1] / 65536.0),
           float(f.fov[2] / 65536.0), float(f.fov[3] / 65536.0)};
    for (const path_depth& c : kPathsAndDepths) {
      SCOPED_TRACE(std::string(f.what) + ", " + describe(c));
      auto effect = make_instance();
      set_lens(*effect, f.lens);
      ASSERT_TRUE(effect->set_popup(kMode, kApply));
      if (custom_fov) {
        ASSERT_TRUE(effect->set_point(kFovMin, f.fov[0], f.fov[1]));
        ASSERT_TRUE(effect->set_point(kFovMax, f.fov[2], f.fov[3]));
      }
      const FrameResult frame = render(*effect, layer, c.depth, c.path);
      ASSERT_TRUE(frame.ok()) << frame.err << " " << frame.host_error;
      expect_positions(frame, [&](int x, int y, PF_Fixed& fx, PF_Fixed& fy) {
        apply_position(v, &l, x, y, fx, fy);
      });
    }
  }
}

// "Distortion Mode" values other than 2 apply distortion, exactly as 1 does.
TEST_F(RenderPositions, ModesOtherThanRemoveApply) {
  const Image layer = pattern_layer(13, 9);
  const lens l = test_lenses::on_sliders(mild_lens());
  const view v = {9, 0.0f, 0.0f, 13.0f, 9.0f};
  for (A_long mode : {0, 1, 3}) {
    SCOPED_TRACE(mode);
    auto effect = make_instance();
    set_lens(*effect, mild_lens());
    ASSERT_TRUE(effect->set_popup(kMode, mode));
    const FrameResult frame = render(*effect, layer, Depth::k8, RenderPath::kSmart);
    ASSERT_TRUE(frame.ok()) << frame.err << " " << frame.host_error;
    expect_positions(frame, [&](int x, int y, PF_Fixed& fx, PF_Fixed& fy) {
      apply_position(v, &l, x, y, fx, fy);
    });
  }
}

// The plain render's output is the smart render's with frame setup's 2-pixel border around it:
// cropped by 2 on every side the two are the same pixels, in both directions.
TEST_F(RenderPositions, PlainOutputCroppedIsTheSmartOutput) {
  const Image layer = pattern_layer(15, 11);
  for (A_long mode : {kApply, kRemove}) {
    SCOPED_TRACE(mode == kApply ? "apply" : "remove");
    auto effect = make_instance();
    set_lens(*effect, mild_lens());
    ASSERT_TRUE(effect->set_popup(kMode, mode));
    const FrameResult smart = render(*effect, layer, Depth::k8, RenderPath::kSmart);
    const FrameResult plain = render(*effect, layer, Depth::k8, RenderPath::kPlain);
    ASSERT_TRUE(smart.ok() && plain.ok()) << smart.err << " " << plain.err;
    ASSERT_EQ(plain.output.width(), 19);
    ASSERT_EQ(plain.output.height(), 15);
    ASSERT_EQ(plain.origin.h, 2);
    ASSERT_EQ(plain.origin.v, 2);
    int differing = 0;
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 15; ++x) {
        const PF_Pixel8 s = smart.output.at<PF_Pixel8>(x, y);
        const PF_Pixel8 p = plain.output.at<PF_Pixel8>(x + 2, y + 2);
        if (s.alpha != p.alpha || s.red != p.red || s.green != p.green || s.blue != p.blue)
          ++differing;
      }
    EXPECT_EQ(differing, 0);
    // The fixture must move pixels, or the comparison would not tell a shifted plain output.
    EXPECT_FALSE(smart.output.same_pixels(layer));
  }
}

// A smooth image distorted and then undistorted with the same lens comes back within the error of
// two bilinear resamplings. For f = 0.5 + 0.2 sin(2 pi x / 24) cos(2 pi y / 20), bilinear
// interpolation on a unit grid errs by at most (|f_xx| + |f_yy|) / 8 =
// 0.2 ((2 pi / 24)^2 + (2 pi / 20)^2) / 8 = 0.0042 per resampling; two give 0.0084, and the
// tolerance 0.01 adds the 16.16 rounding of the positions (a 2^-17 px shift times the slope
// 0.2 * 2 pi / 20 is below 1e-5). Compared away from the border, where the first warp sampled
// outside the layer.
TEST_F(RenderPositions, ApplyThenRemoveGivesTheImageBack) {
  const int w = 61, h = 45;
  Image smooth(w, h, Depth::kFloat);
  const double pi = std::acos(-1.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float f = float(0.5 + 0.2 * std::sin(2 * pi * x / 24) * std::cos(2 * pi * y / 20));
      smooth.at<PF_PixelFloat>(x, y) = {1.0f, f, 1.0f - f, 0.5f * f};
    }
  auto effect = make_instance();
  set_lens(*effect, mild_lens());

  ASSERT_TRUE(effect->set_popup(kMode, kApply));
  const FrameResult applied = render(*effect, smooth, Depth::kFloat, RenderPath::kSmart);
  ASSERT_TRUE(applied.ok());
  ASSERT_TRUE(effect->set_popup(kMode, kRemove));
  const FrameResult removed = render(*effect, applied.output, Depth::kFloat, RenderPath::kSmart);
  ASSERT_TRUE(removed.ok());

  // How far the lens moves pixels, from the recorded positions: the border to leave out.
  double shift = 0.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = applied.positions.index(x, y);
      shift = std::fmax(shift, std::fabs(applied.positions.x[i] / 65536.0 - x));
      shift = std::fmax(shift, std::fabs(applied.positions.y[i] / 65536.0 - y));
    }
  ASSERT_GT(shift, 0.5) << "the lens must move pixels for the round trip to mean anything";
  const int margin = int(std::ceil(shift)) + 2;
  ASSERT_LT(2 * margin, h / 2);

  double worst = 0.0;
  for (int y = margin; y < h - margin; ++y)
    for (int x = margin; x < w - margin; ++x) {
      const PF_PixelFloat a = smooth.at<PF_PixelFloat>(x, y);
      const PF_PixelFloat b = removed.output.at<PF_PixelFloat>(x, y);
      for (double d : {a.alpha - b.alpha, a.red - b.red, a.green - b.green, a.blue - b.blue})
        worst = std::fmax(worst, std::fabs(d));
    }
  EXPECT_LE(worst, 0.01);
  // One warp alone is far from the image: the tolerance tells a round trip from no warp at all.
  EXPECT_GT(applied.output.max_difference(smooth), 0.05);
}

using RenderDegenerate = EffectTest;

// Where the effect sends a pixel that has no 16.16 position: far outside every layer.
constexpr PF_Fixed kOutside = INT32_MIN;

// Settings without a defined sample position (a field of view of zero width or height, a squeeze
// of 0) send every pixel far outside the layer: the whole output is transparent. Applying absurd
// coefficients does so wherever the position leaves the 16.16 range.
TEST_F(RenderDegenerate, UndefinedPositionsComeOutTransparent) {
  struct degenerate_case {
    const char* what;
    int index;  // slider or point to change
    PF_Fixed x, y;
    bool all_outside;
  };
  const degenerate_case cases[] = {
      {"zero-width field of view", kFovMax, 0, fixed(7), true},
      {"zero-height field of view", kFovMax, fixed(9), 0, true},
      {"squeeze 0", kSqueeze, 0, 0, true},
      {"absurd distortion", kDistortion, INT32_MAX, 0, false},
      {"absurd quartic distortion", kQuartic, INT32_MIN, 0, false},
  };
  const Image layer = pattern_layer(9, 7);
  for (const degenerate_case& c : cases) {
    for (A_long mode : {kApply, kRemove}) {
      SCOPED_TRACE(std::string(c.what) + (mode == kApply ? ", apply" : ", remove"));
      auto effect = make_instance();
      ASSERT_TRUE(effect->set_popup(kMode, mode));
      if (c.index == kFovMax)
        ASSERT_TRUE(effect->set_point(kFovMax, c.x, c.y));
      else
        ASSERT_TRUE(effect->set_slider(c.index, c.x));
      for (const path_depth& pd : kPathsAndDepths) {
        SCOPED_TRACE(describe(pd));
        const FrameResult frame = render(*effect, layer, pd.depth, pd.path);
        ASSERT_TRUE(frame.ok()) << frame.err << " " << frame.host_error;
        const ldw::pixels::RecordedPositions& rec = frame.positions;
        int outside = 0;
        for (int y = 0; y < rec.height; ++y)
          for (int x = 0; x < rec.width; ++x) {
            const std::size_t i = rec.index(x, y);
            ASSERT_EQ(rec.x[i] == kOutside, rec.y[i] == kOutside);
            if (rec.x[i] != kOutside) continue;
            ++outside;
            EXPECT_TRUE(pixel_is_zero(frame.output, x, y)) << "pixel " << x << ", " << y;
          }
        if (c.all_outside) {
          EXPECT_EQ(outside, rec.width * rec.height);
        } else if (mode == kApply) {
          // Removing inverts the absurd polynomial to points near the lens centre; applying it
          // throws the corners out of range.
          EXPECT_GT(outside, 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace warp_test
