// The plug-in's positions, made without the effect, against the positions the effect's own render
// asks its sampler for: the same 16.16 values at every pixel, for lenses, modes, fields of view and
// layer sizes that take every branch of the arithmetic (the Newton solve of Remove, positions
// beyond the 16.16 range).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "ofx/layer_positions.h"
#include "tests/support/test_lenses.h"
#include "tests/warp/render_fixture.h"

namespace {

using warp_test::EffectTest;

struct positions_case {
  const char* name;
  brax::lens_settings lens;
  brax::distortion_mode mode;
  int width, height;
  // Layer pixels; unset: the effect's defaults, the layer's corners.
  std::optional<brax::layer_point> fov_min, fov_max;
};

brax::lens_settings with_focal_and_aspect(brax::lens_settings l, double focal_mm, double aspect) {
  l.focal_length_mm = focal_mm;
  l.pixel_aspect = aspect;
  return l;
}

const positions_case kCases[] = {
    {"apply_every_coefficient", test_lenses::every_coefficient(), brax::distortion_mode::apply, 37,
     23, std::nullopt, std::nullopt},
    {"remove_every_coefficient", test_lenses::every_coefficient(), brax::distortion_mode::remove,
     37, 23, std::nullopt, std::nullopt},
    {"remove_squeezed_inner_fov", test_lenses::squeezed(), brax::distortion_mode::remove, 64, 40,
     brax::layer_point{3.25, 2.5}, brax::layer_point{60.75, 37.5}},
    {"apply_barrel_wide_pixels", with_focal_and_aspect(test_lenses::barrel(), 50.0, 2.0),
     brax::distortion_mode::apply, 31, 45, brax::layer_point{-4.0, 1.5},
     brax::layer_point{33.0, 40.0}},
    {"apply_identity", test_lenses::identity(), brax::distortion_mode::apply, 16, 9, std::nullopt,
     std::nullopt},
    // A field of view of a thousandth of a pixel: the unit points lie far out, where the model's
    // polynomial takes positions beyond 16.16.
    {"apply_positions_beyond_fixed", test_lenses::mild(), brax::distortion_mode::apply, 12, 8,
     brax::layer_point{2.0, 2.0}, brax::layer_point{2.001, 2.001}},
};

class LayerPositions : public EffectTest, public ::testing::WithParamInterface<positions_case> {};

TEST_P(LayerPositions, EqualTheEffectsOwnRenderAtEveryPixel) {
  const positions_case& c = GetParam();
  const brax::lens_settings lens = test_lenses::on_sliders(c.lens);
  std::unique_ptr<ldw_host::EffectInstance> effect = make_instance();
  set_lens(*effect, lens);
  ASSERT_TRUE(effect->set_popup(warp_test::kMode, A_long(c.mode)));
  // The plug-in hands the effect's values over as the effect reads them: 16.16 values as doubles.
  brax::lens_settings read = lens;
  read.mode = c.mode;
  const auto point = [&](int index, const std::optional<brax::layer_point>& p,
                         std::optional<brax::layer_point>* into) {
    if (!p) return;
    const PF_Fixed x = warp_test::fixed(p->x), y = warp_test::fixed(p->y);
    ASSERT_TRUE(effect->set_point(index, x, y));
    *into = brax::layer_point{brax::fixed_to_double(x), brax::fixed_to_double(y)};
  };
  point(warp_test::kFovMin, c.fov_min, &read.fov_min);
  point(warp_test::kFovMax, c.fov_max, &read.fov_max);

  const ldw_host::FrameResult frame = render(*effect, warp_test::pattern_layer(c.width, c.height),
                                             ldw::pixels::Depth::k8, ldw_host::RenderPath::kSmart);
  ASSERT_TRUE(frame.ok()) << frame.host_error;
  const ldw::pixels::RecordedPositions& expected = frame.positions;
  ASSERT_EQ(expected.width, c.width);
  ASSERT_EQ(expected.height, c.height);

  const ldw_ofx::layer_positions made(read, c.width, c.height);
  ldw::pixels::RecordedPositions got;
  // Storage that held other positions before, as the plug-in reuses it.
  got.resize(c.width, c.height);
  std::fill(got.x.begin(), got.x.end(), 12345);
  std::fill(got.y.begin(), got.y.end(), 12345);
  std::fill(got.sampled.begin(), got.sampled.end(), std::uint8_t(0));
  got.resize(c.width, c.height);
  made.rows(0, c.height / 2, &got);
  made.rows(c.height / 2, c.height, &got);

  int outside = 0;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const std::size_t i = expected.index(x, y);
      ASSERT_EQ(expected.sampled[i], 1) << "(" << x << ", " << y << ")";
      ASSERT_EQ(got.sampled[i], 1) << "(" << x << ", " << y << ")";
      ASSERT_EQ(got.x[i], expected.x[i]) << "x of (" << x << ", " << y << ")";
      ASSERT_EQ(got.y[i], expected.y[i]) << "y of (" << x << ", " << y << ")";
      outside += expected.x[i] == INT32_MIN;
    }
  if (std::string(c.name) == "apply_positions_beyond_fixed") {
    EXPECT_GT(outside, 0) << "the case no longer reaches beyond 16.16";
  }
}

INSTANTIATE_TEST_SUITE_P(Lenses, LayerPositions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<positions_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
