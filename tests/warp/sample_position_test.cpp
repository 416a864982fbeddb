// The kernels' position arithmetic on its own: output pixel to unit point, through the model, back
// to layer pixels and to 16.16, with probe models that show what reaches the model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "lens_model/vorx_ldp_classic_zev_mixed.h"
#include "tests/support/test_lenses.h"
#include "tests/warp/expected_position.h"
#include "warp/distortion_mode.h"
#include "warp/warp_kernels.h"

namespace {

using classic_plugin = vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

warp_context make_frame(int height, float min_x, float min_y, float max_x, float max_y,
                        vorx_ld_plugin* model = nullptr, A_long mode = mode_apply_distortion) {
  warp_context frame;
  std::memset(&frame, 0, sizeof frame);
  frame.height = height;
  frame.fov_min_x = min_x;
  frame.fov_min_y = min_y;
  frame.fov_max_x = max_x;
  frame.fov_max_y = max_y;
  frame.model = model;
  frame.distortion_mode = mode;
  return frame;
}

// A model that records the unit point it is given and which direction was asked for, and answers
// with a fixed point (or, with `refuse`, with false and untouched outputs).
class probe_model : public classic_plugin {
 public:
  using classic_plugin::distort;
  double seen_x = kNaN, seen_y = kNaN;
  int undistort_calls = 0, distort_calls = 0;
  bool answer = false, refuse = false;
  double answer_x = 0.0, answer_y = 0.0;

  bool undistort(double x0, double y0, double& x1, double& y1) override {
    ++undistort_calls;
    return respond(x0, y0, x1, y1);
  }
  bool distort(double x0, double y0, double& x1, double& y1) override {
    ++distort_calls;
    return respond(x0, y0, x1, y1);
  }

 private:
  bool respond(double x0, double y0, double& x1, double& y1) {
    seen_x = x0;
    seen_y = y0;
    if (refuse) return false;
    x1 = answer ? answer_x : x0;
    y1 = answer ? answer_y : y0;
    return true;
  }
};

void set_lens(classic_plugin& model, const warp_test::lens& l) {
  brax::set_lens(model, l);
}

struct fov_case {
  const char* what;
  int height;
  float min_x, min_y, max_x, max_y;
};

// Without a model, every rectangle of non-zero size gives back the pixel's own position exactly.
TEST(SamplePosition, WithoutModelEveryPixelSamplesItsOwnPosition) {
  const fov_case cases[] = {
      {"layer-sized 100 x 50", 50, 0.0f, 0.0f, 100.0f, 50.0f},
      {"1920 x 1080 with a fractional rectangle", 1080, 10.25f, -7.5f, 1903.75f, 1060.125f},
      {"rectangle reversed in both axes", 37, 90.5f, 40.0f, -3.25f, -12.75f},
      {"rectangle far outside the layer", 5, -1000.3f, 2000.7f, 1.0e4f, -3.0e3f},
      {"odd 5 x 5 layer, centre pixel rectangle", 5, 2.0f, 2.0f, 3.0f, 3.0f},
  };
  for (const fov_case& c : cases) {
    SCOPED_TRACE(c.what);
    const warp_context frame = make_frame(c.height, c.min_x, c.min_y, c.max_x, c.max_y);
    for (int y = -3; y <= 7; ++y) {
      for (int x = -3; x <= 7; ++x) {
        const warp_fixed_point p = warp_sample_position(frame, x, y);
        ASSERT_EQ(p.x, x * 65536) << "pixel " << x << ", " << y;
        ASSERT_EQ(p.y, y * 65536) << "pixel " << x << ", " << y;
      }
    }
    const warp_fixed_point far = warp_sample_position(frame, 32767, -32767);
    EXPECT_EQ(far.x, 32767 * 65536);
    EXPECT_EQ(far.y, -32767 * 65536);
  }
}

// FOV Min lands on unit (0, 0), FOV Max on (1, 1): pixel (x, y) of a 100 x 50 layer reaches the
// model as ((x + 0.5) / 100, (y - 0.5) / 50).
TEST(SamplePosition, UnitPointReachingTheModel) {
  struct pixel_case {
    int x, y;
    double unit_x, unit_y;
  };
  const pixel_case cases[] = {
      {0, 0, 0.005, -0.01},
      {99, 49, 0.995, 0.97},
      {50, 25, 0.505, 0.49},
      {-1, 51, -0.005, 1.01},
  };
  probe_model model;
  const warp_context frame = make_frame(50, 0.0f, 0.0f, 100.0f, 50.0f, &model);
  for (const pixel_case& c : cases) {
    warp_sample_position(frame, c.x, c.y);
    EXPECT_EQ(model.seen_x, c.unit_x) << "pixel " << c.x << ", " << c.y;
    EXPECT_EQ(model.seen_y, c.unit_y) << "pixel " << c.x << ", " << c.y;
  }
}

// H - FOV Min y and H - FOV Max y are single-precision differences; with FOV Min y 0.1 in a
// 1080-row layer that rounding shows in v, which a double-only computation would not give.
TEST(SamplePosition, VerticalDifferencesAreSinglePrecision) {
  probe_model model;
  const float min_y = 0.1f, max_y = 1079.7f;
  const warp_context frame = make_frame(1080, 0.0f, min_y, 1920.0f, max_y, &model);
  warp_sample_position(frame, 7, 300);

  const double a = warp_test::single_difference(1080, min_y);
  const double b = warp_test::single_difference(1080, max_y);
  const double expected = (double(1080 - 300) + 0.5 - a) / (b - a);
  EXPECT_EQ(model.seen_y, expected);

  const double a_double = 1080.0 - double(min_y), b_double = 1080.0 - double(max_y);
  const double all_double = (double(1080 - 300) + 0.5 - a_double) / (b_double - a_double);
  EXPECT_NE(model.seen_y, all_double) << "the fixture must tell single from double precision";
}

// "Distortion Mode" 2 removes distortion (distort); every other value applies it (undistort).
// The model's answer is what gets sampled: unit (0.25, 0.75) in a 100 x 50 view is layer
// (0 + 100 * 0.25 - 0.5, 0 + 50 * 0.75 + 0.5) = (24.5, 38).
TEST(SamplePosition, ModeChoosesTheDirectionAndTheAnswerIsSampled) {
  struct mode_case {
    A_long mode;
    bool distorts;
  };
  const mode_case cases[] = {{0, false}, {1, false}, {2, true}, {3, false}, {-1, false}};
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.mode);
    probe_model model;
    model.answer = true;
    model.answer_x = 0.25;
    model.answer_y = 0.75;
    const warp_context frame = make_frame(50, 0.0f, 0.0f, 100.0f, 50.0f, &model, c.mode);
    const warp_fixed_point p = warp_sample_position(frame, 3, 4);
    EXPECT_EQ(model.distort_calls, c.distorts ? 1 : 0);
    EXPECT_EQ(model.undistort_calls, c.distorts ? 0 : 1);
    EXPECT_EQ(p.x, 1605632);  // 24.5 * 65536
    EXPECT_EQ(p.y, 2490368);  // 38 * 65536
  }
}

// A refused mapping leaves its outputs as they were: the unit point itself, so the pixel samples
// its own position.
TEST(SamplePosition, RefusedMappingLeavesThePointAsItWas) {
  for (A_long mode : {mode_apply_distortion, mode_remove_distortion}) {
    probe_model model;
    model.refuse = true;
    const warp_context frame = make_frame(50, 0.0f, 0.0f, 100.0f, 50.0f, &model, mode);
    const warp_fixed_point p = warp_sample_position(frame, 12, 34);
    EXPECT_EQ(p.x, 12 * 65536);
    EXPECT_EQ(p.y, 34 * 65536);
  }
}

// Half away from zero, and the edges of the 32-bit range.
TEST(SamplePosition, RoundingToFixedPoint) {
  struct rounding_case {
    double layer;
    PF_Fixed fixed;
  };
  const rounding_case cases[] = {
      {-2.5 / 65536, -3},
      {2.5 / 65536, 3},
      {-1.5 / 65536, -2},
      {1.5 / 65536, 2},
      {0.49 / 65536, 0},
      {-0.49 / 65536, 0},
      {0.0, 0},
      {-0.0, 0},
      {1.0, 65536},
      {-7.25, -475136},
      {32768.0 - 1.0 / 65536, INT32_MAX},  // 2147483647 + 0.5 still truncates into range
      {-32768.0, INT32_MIN},               // -2147483648.5 truncates to INT32_MIN
  };
  for (const rounding_case& c : cases) {
    const warp_fixed_point p = warp_to_fixed(c.layer, c.layer);
    EXPECT_EQ(p.x, c.fixed) << c.layer;
    EXPECT_EQ(p.y, c.fixed) << c.layer;
  }
}

// Positions with no 16.16 value go far outside the layer, both coordinates together, however the
// other coordinate looks.
TEST(SamplePosition, PositionsWithoutFixedValueGoOutside) {
  const double bad[] = {kNaN,
                        kInf,
                        -kInf,
                        1e300,
                        -1e300,
                        32768.0 - 0.5 / 65536,    // rounds to 2^31
                        -32768.0 - 1.0 / 65536};  // rounds below -2^31
  for (double b : bad) {
    SCOPED_TRACE(b);
    for (const warp_fixed_point p : {warp_to_fixed(b, 3.0), warp_to_fixed(3.0, b)}) {
      EXPECT_EQ(p.x, warp_outside);
      EXPECT_EQ(p.y, warp_outside);
    }
  }

  // The same through the whole arithmetic: a model answering not-a-number or a huge value.
  const double answers[][2] = {{kNaN, 0.5}, {0.5, kInf}, {1e12, 0.5}, {0.5, -1e12}};
  for (const auto& answer : answers) {
    probe_model model;
    model.answer = true;
    model.answer_x = answer[0];
    model.answer_y = answer[1];
    const warp_context frame = make_frame(50, 0.0f, 0.0f, 100.0f, 50.0f, &model);
    const warp_fixed_point p = warp_sample_position(frame, 1, 1);
    EXPECT_EQ(p.x, warp_outside);
    EXPECT_EQ(p.y, warp_outside);
  }
}

// Degenerate frames the user can set up: a field of view of zero width or height divides by
// zero, a squeeze of 0 makes the model's x non-finite; pixel positions at the ends of the 32-bit
// range (the iteration's origin can shift them anywhere) must not overflow the flip H - y.
TEST(SamplePosition, DegenerateFramesGoOutside) {
  struct degenerate_case {
    const char* what;
    float min_x, min_y, max_x, max_y;
    int x, y;
  };
  const degenerate_case cases[] = {
      {"zero-width field of view", 10.0f, 0.0f, 10.0f, 50.0f, 4, 4},
      {"zero-height field of view", 0.0f, 20.0f, 100.0f, 20.0f, 4, 4},
      {"zero-size field of view at the pixel itself", 4.5f, 3.5f, 4.5f, 3.5f, 4, 4},
      {"lowest row", 0.0f, 0.0f, 100.0f, 50.0f, 4, INT32_MIN},
      {"highest row", 0.0f, 0.0f, 100.0f, 50.0f, 4, INT32_MAX},
      {"lowest column", 0.0f, 0.0f, 100.0f, 50.0f, INT32_MIN, 4},
  };
  for (const degenerate_case& c : cases) {
    SCOPED_TRACE(c.what);
    const warp_context frame = make_frame(50, c.min_x, c.min_y, c.max_x, c.max_y);
    const warp_fixed_point p = warp_sample_position(frame, c.x, c.y);
    EXPECT_EQ(p.x, warp_outside);
    EXPECT_EQ(p.y, warp_outside);
  }

  for (A_long mode : {mode_apply_distortion, mode_remove_distortion}) {
    SCOPED_TRACE(mode);
    classic_plugin model;
    set_lens(model, test_lenses::make(3.6, 2.4, 0.0, 0.0, {0.1, 0.0, 0.0, 0.0, 0.0}));  // squeeze 0
    const warp_context frame = make_frame(50, 0.0f, 0.0f, 100.0f, 50.0f, &model, mode);
    const warp_fixed_point p = warp_sample_position(frame, 17, 9);
    EXPECT_EQ(p.x, warp_outside);
    EXPECT_EQ(p.y, warp_outside);
  }
}

struct lens_case {
  const char* what;
  warp_test::lens lens;
  warp_test::view view;
};

const lens_case kLensCases[] = {
    {"barrel, centred, layer-sized view", test_lenses::barrel(), {45, 0.0f, 0.0f, 64.0f, 45.0f}},
    {"every coefficient, offset lens",
     test_lenses::every_coefficient(),
     {45, 0.0f, 0.0f, 64.0f, 45.0f}},
    {"squeeze 2, fractional view larger than the layer",
     test_lenses::squeezed(),
     {31, -3.25f, 1.5f, 67.75f, 29.125f}},
    // Not dyadic: here the single-precision differences H - FOV y decide last bits.
    {"every coefficient, view edges at tenths",
     test_lenses::every_coefficient(),
     {45, 0.3f, 0.1f, 63.7f, 44.9f}},
};

// Applying distortion: the 16.16 positions equal, to the bit, those worked out from the formulas.
TEST(SamplePosition, ApplyMatchesTheFormulasToTheBit) {
  for (const lens_case& c : kLensCases) {
    SCOPED_TRACE(c.what);
    classic_plugin model;
    set_lens(model, c.lens);
    const warp_context frame =
        make_frame(c.view.height, c.view.min_x, c.view.min_y, c.view.max_x, c.view.max_y, &model);
    for (int y = -2; y < c.view.height + 2; y += 3) {
      for (int x = -2; x < 68; x += 5) {
        PF_Fixed ex = 0, ey = 0;
        warp_test::apply_position(c.view, &c.lens, x, y, ex, ey);
        const warp_fixed_point p = warp_sample_position(frame, x, y);
        ASSERT_EQ(p.x, ex) << "pixel " << x << ", " << y;
        ASSERT_EQ(p.y, ey) << "pixel " << x << ", " << y;
      }
    }
  }
}

// Removing distortion inverts the model: the unit point of the sampled position, undistorted by
// the formulas, is the pixel's own unit point again, up to the 16.16 rounding of the position:
// half a step, 2^-17 px, over the view's smaller side in unit coordinates, grown at most twofold
// by the model's slope for these lenses, plus the Newton tolerance.
TEST(SamplePosition, RemoveInvertsTheFormulas) {
  for (const lens_case& c : kLensCases) {
    SCOPED_TRACE(c.what);
    classic_plugin model;
    set_lens(model, c.lens);
    const warp_context frame = make_frame(c.view.height, c.view.min_x, c.view.min_y, c.view.max_x,
                                          c.view.max_y, &model, mode_remove_distortion);
    const double width = double(c.view.max_x) - double(c.view.min_x);
    const double height = double(c.view.max_y) - double(c.view.min_y);
    const double tolerance = 2.0 * (0.5 / 65536) / std::fmin(width, height) + 1e-8;
    for (int y = 0; y < c.view.height; y += 4) {
      for (int x = 0; x < 64; x += 7) {
        const warp_fixed_point p = warp_sample_position(frame, x, y);
        // Back from the 16.16 layer position to unit coordinates by the closed form.
        const double u = (p.x / 65536.0 + 0.5 - c.view.min_x) / width;
        const double v = (p.y / 65536.0 - 0.5 - c.view.min_y) / height;
        double ux, uy;
        warp_test::undistort(c.lens, u, v, ux, uy);
        double pixel_u, pixel_v;
        warp_test::unit_of_pixel(c.view, x, y, pixel_u, pixel_v);
        EXPECT_NEAR(ux, pixel_u, tolerance) << "pixel " << x << ", " << y;
        EXPECT_NEAR(uy, pixel_v, tolerance) << "pixel " << x << ", " << y;
      }
    }
  }
}

// A model that is the effect's plug-in in everything but its class: the position arithmetic calls
// it through the interface, where it calls the effect's own plug-in by name. Both must give every
// pixel the same position, in both directions, for pixels inside, on the edges of and far outside
// the view.
class subclassed_plugin : public classic_plugin {};

TEST(SamplePosition, ThePlugInCalledByNameGivesWhatTheInterfaceGives) {
  const A_long modes[] = {mode_apply_distortion, mode_remove_distortion};
  const int columns[] = {-100000, -3, -1, 0, 1, 17, 31, 32, 63, 64, 65, 1000000};
  const int rows[] = {-100000, -2, 0, 1, 22, 44, 45, 46, 2000000};
  for (const lens_case& c : kLensCases) {
    SCOPED_TRACE(c.what);
    for (A_long mode : modes) {
      classic_plugin by_name;
      subclassed_plugin by_interface;
      set_lens(by_name, c.lens);
      set_lens(by_interface, c.lens);
      const warp_context named = make_frame(c.view.height, c.view.min_x, c.view.min_y, c.view.max_x,
                                            c.view.max_y, &by_name, mode);
      const warp_context virtual_call = make_frame(c.view.height, c.view.min_x, c.view.min_y,
                                                   c.view.max_x, c.view.max_y, &by_interface, mode);
      for (int y : rows) {
        for (int x : columns) {
          const warp_fixed_point a = warp_sample_position(named, x, y);
          const warp_fixed_point b = warp_sample_position(virtual_call, x, y);
          ASSERT_EQ(a.x, b.x) << "mode " << mode << ", pixel " << x << ", " << y;
          ASSERT_EQ(a.y, b.y) << "mode " << mode << ", pixel " << x << ", " << y;
        }
      }
      // Both models mapped in the same direction: the inverse's statistics say so.
      EXPECT_EQ(by_name.model.max_iteration_count.load(),
                by_interface.model.max_iteration_count.load());
    }
  }
}

}  // namespace
