// The box `--overscan auto` and `ldwarp overscan` give, against the box found by brute force:
// every output pixel of an unclipped render mapped through the kernels' arithmetic as the render
// itself sets it up (a layer padded far beyond need, its field of view moved by the padding).
//
// What is needed, per the box's definition (lens_files/overscan_measure.h):
//  (a) every output pixel whose 16.16 sample position lies on the plate's pixels' area
//      [-0.5, W - 0.5] x [-0.5, H - 0.5], in the render's own direction;
//  (b) both bilinear taps of every position that a render in the other direction, of the padded
//      output back to the plate, samples for the plate's pixels.
// The measured box must hold both and be at most one pixel larger on any side: the edge is
// followed between pixels, so an extreme that falls between two whole positions may round one
// pixel out.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "lens_files/lens_map.h"
#include "lens_files/overscan_measure.h"
#include "warp/sample_position.h"

namespace {

struct box {
  int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
  void add(int x, int y) {
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
};

// A render of a plate of width x height padded by `pad` on every side: the layer and the field of
// view as shot_render and place_field_of_view set them.
warp_context padded_frame(const brax::lens_settings& lens, vorx_ld_plugin* model, int width,
                          int height, int pad, brax::distortion_mode mode) {
  brax::lens_settings moved = lens;
  const brax::layer_point min = lens.fov_min.value_or(brax::layer_point{0.0, 0.0});
  const brax::layer_point max =
      lens.fov_max.value_or(brax::layer_point{double(width), double(height)});
  moved.fov_min = brax::layer_point{min.x + pad, min.y + pad};
  moved.fov_max = brax::layer_point{max.x + pad, max.y + pad};
  return ldw::layer_frame(moved, model, width + 2 * pad, height + 2 * pad, mode);
}

// The box needed for a render in `mode`, by brute force, in plate pixels.
box needed_box(const brax::lens_settings& lens, int width, int height, int pad,
               brax::distortion_mode mode) {
  auto model = ldw::model_for_lens(lens);
  EXPECT_TRUE(model) << model.message();
  const brax::distortion_mode other = mode == brax::distortion_mode::remove
                                          ? brax::distortion_mode::apply
                                          : brax::distortion_mode::remove;
  box b;
  // (a) The render's own samples that land on the plate. A sample that does not map back to its
  // pixel through the other direction is where the model's Newton inverse did not converge (far
  // beyond the frame, past the fold of a pincushion's polynomial): no pixel of the plate's frame.
  const warp_context render = padded_frame(lens, model->get(), width, height, pad, mode);
  const warp_context inverse = padded_frame(lens, model->get(), width, height, pad, other);
  const long long lo_x = (long long)pad * 65536 - 32768,
                  hi_x = (long long)(pad + width) * 65536 - 32768;
  const long long lo_y = (long long)pad * 65536 - 32768,
                  hi_y = (long long)(pad + height) * 65536 - 32768;
  for (int y = 0; y < height + 2 * pad; ++y)
    for (int x = 0; x < width + 2 * pad; ++x) {
      const warp_fixed_point p = warp_sample_position(render, x, y);
      if (p.x == warp_outside) continue;
      if (p.x < lo_x || p.x > hi_x || p.y < lo_y || p.y > hi_y) continue;
      double back_x = 0, back_y = 0;
      warp_layer_position(inverse, p.x / 65536.0, p.y / 65536.0, back_x, back_y);
      if (std::hypot(back_x - x, back_y - y) < 0.01) b.add(x - pad, y - pad);
    }
  // (b) The taps the other direction reads for the plate's pixels.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const warp_fixed_point p = warp_sample_position(inverse, x + pad, y + pad);
      EXPECT_NE(p.x, warp_outside);
      const int fx = p.x >> 16, fy = p.y >> 16;  // floor
      b.add(fx - pad, fy - pad);
      b.add(fx + ((p.x & 0xffff) ? 1 : 0) - pad, fy + ((p.y & 0xffff) ? 1 : 0) - pad);
    }
  return b;
}

struct lens_case {
  const char* label;
  brax::lens_settings lens;
  int width, height;
};

brax::lens_settings lens_of(double distortion, double quartic, double offset_x, double offset_y,
                            double squeeze = 1.0, double curvature_x = 0.0,
                            double curvature_y = 0.0) {
  brax::lens_settings l;
  l.filmback_width_cm = 3.6;
  l.filmback_height_cm = 2.025;
  l.distortion = distortion;
  l.quartic_distortion = quartic;
  l.lens_center_offset_x_cm = offset_x;
  l.lens_center_offset_y_cm = offset_y;
  l.anamorphic_squeeze = squeeze;
  l.curvature_x = curvature_x;
  l.curvature_y = curvature_y;
  return l;
}

std::vector<lens_case> lens_cases() {
  brax::lens_settings squeezed = lens_of(0.06, 0.01, 0.0, 0.0, 2.0, 0.03, -0.02);
  squeezed.pixel_aspect = 2.0;
  squeezed.filmback_width_cm = 2.2;
  squeezed.filmback_height_cm = 1.8;
  brax::lens_settings window = lens_of(0.08, 0.0, 0.0, 0.0);
  window.fov_min = brax::layer_point{10.0, 4.0};
  window.fov_max = brax::layer_point{190.0, 100.0};
  return {
      {"identity", lens_of(0.0, 0.0, 0.0, 0.0), 160, 90},
      {"barrel", lens_of(0.1, 0.02, 0.0, 0.0), 240, 135},
      {"pincushion", lens_of(-0.08, -0.01, 0.0, 0.0), 240, 135},
      {"off-centre barrel", lens_of(0.12, 0.03, 0.25, -0.15), 241, 137},
      {"off-centre pincushion", lens_of(-0.06, 0.0, -0.3, 0.2), 200, 112},
      {"anamorphic squeeze 2", squeezed, 180, 150},
      {"field of view inside the layer", window, 200, 104},
  };
}

// The padding of the brute-force render: the frames above reach at most a few tens of percent out.
constexpr int kPad = 120;

TEST(OverscanMeasure, HoldsWhatBruteForceNeedsWithinOnePixel) {
  for (const lens_case& c : lens_cases()) {
    SCOPED_TRACE(c.label);
    auto m = ldw::measure_overscan({c.lens}, c.width, c.height);
    ASSERT_TRUE(m) << m.message();
    for (brax::distortion_mode mode :
         {brax::distortion_mode::remove, brax::distortion_mode::apply}) {
      const bool remove = mode == brax::distortion_mode::remove;
      SCOPED_TRACE(remove ? "remove" : "apply");
      const ldw::frame_bounds& f = ldw::frame_of(*m, mode);
      const box need = needed_box(c.lens, c.width, c.height, kPad, mode);
      ASSERT_GT(need.x0, -kPad) << "the brute force's padding is too small";
      ASSERT_LT(need.x1, c.width + kPad);
      EXPECT_LE(f.x0, need.x0);
      EXPECT_LE(f.y0, need.y0);
      EXPECT_GE(f.x1, need.x1);
      EXPECT_GE(f.y1, need.y1);
      EXPECT_LE(need.x0 - f.x0, 1);
      EXPECT_LE(need.y0 - f.y0, 1);
      EXPECT_LE(f.x1 - need.x1, 1);
      EXPECT_LE(f.y1 - need.y1, 1);
      // The measurement, for the record: pixels beyond need, left right top bottom.
      std::printf("%-32s %-6s box (%d,%d)-(%d,%d), beyond need %d %d %d %d px\n", c.label,
                  remove ? "remove" : "apply", f.x0, f.y0, f.x1, f.y1, need.x0 - f.x0,
                  f.x1 - need.x1, need.y0 - f.y0, f.y1 - need.y1);
      // --overscan auto: the larger side of each axis, none where the frame is inside the plate.
      const ldw::padding pad = ldw::auto_padding(*m, mode);
      EXPECT_EQ(pad.x, std::max({0, -f.x0, f.x1 - (c.width - 1)}));
      EXPECT_EQ(pad.y, std::max({0, -f.y0, f.y1 - (c.height - 1)}));
    }
  }
}

// Through an identity lens the frame is the plate, to the pixel: nothing to pad.
TEST(OverscanMeasure, IdentityLensNeedsNone) {
  auto m = ldw::measure_overscan({brax::lens_settings{}}, 33, 17);
  ASSERT_TRUE(m) << m.message();
  for (const ldw::frame_bounds* f : {&m->remove, &m->apply}) {
    EXPECT_EQ(f->x0, 0);
    EXPECT_EQ(f->y0, 0);
    EXPECT_EQ(f->x1, 32);
    EXPECT_EQ(f->y1, 16);
    EXPECT_DOUBLE_EQ(f->min_x, -0.5);
    EXPECT_DOUBLE_EQ(f->max_y, 16.5);
  }
}

// An animated lens: the shot's box holds every frame's, and a frame whose mode differs pads for
// its own direction.
TEST(OverscanMeasure, ShotHoldsEveryFramesLens) {
  const brax::lens_settings mild = lens_of(0.02, 0.0, 0.0, 0.0);
  const brax::lens_settings strong = lens_of(0.15, 0.0, 0.1, 0.0);
  auto one = ldw::measure_overscan({strong}, 200, 100);
  auto both = ldw::measure_overscan({mild, strong}, 200, 100);
  ASSERT_TRUE(one && both);
  EXPECT_EQ(both->remove.x0, one->remove.x0);
  EXPECT_EQ(both->remove.x1, one->remove.x1);
  brax::lens_settings pincushion_apply = lens_of(-0.05, 0.0, 0.0, 0.0);
  pincushion_apply.mode = brax::distortion_mode::apply;
  auto mixed = ldw::auto_padding({mild, pincushion_apply}, 200, 100);
  auto apply_alone = ldw::auto_padding({pincushion_apply}, 200, 100);
  ASSERT_TRUE(mixed) << mixed.message();
  ASSERT_TRUE(apply_alone) << apply_alone.message();
  EXPECT_GT(apply_alone->x, 0);  // applying pincushion pushes the frame out
  EXPECT_EQ(mixed->x, apply_alone->x);
}

// A pincushion this strong folds before the frame's corners: undistort never reaches them, so
// the distorted frame has no bounds, and --overscan auto for Apply is refused; the undistorted
// frame is measured all the same.
TEST(OverscanMeasure, FrameWithoutBoundsIsNamed) {
  brax::lens_settings folded = lens_of(-0.15, 0.0, 0.0, 0.0);
  folded.mode = brax::distortion_mode::apply;
  auto m = ldw::measure_overscan({folded}, 200, 100);
  ASSERT_TRUE(m) << m.message();
  EXPECT_TRUE(m->remove.bounded);
  EXPECT_FALSE(m->apply.bounded);
  auto pad = ldw::auto_padding({folded}, 200, 100);
  ASSERT_FALSE(pad);
  EXPECT_NE(pad.message().find("no inverse at the frame's edge"), std::string::npos)
      << pad.message();
  folded.mode = brax::distortion_mode::remove;
  EXPECT_TRUE(ldw::auto_padding({folded}, 200, 100));
}

TEST(OverscanMeasure, RefusesWhatIsNoPlate) {
  auto zero = ldw::measure_overscan({brax::lens_settings{}}, 0, 10);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.message(), "the plate size 0x10 is not a size of an image");
  EXPECT_FALSE(ldw::measure_overscan({}, 10, 10));
}

}  // namespace
