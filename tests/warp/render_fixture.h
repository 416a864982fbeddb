// Rendering frames of the real effect module through our host: loading, parameter values in the
// host's 16.16 units, small layers, and the expected sample positions of a frame.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "host/effect_instance.h"
#include "host/module.h"
#include "host/property_list.h"
#include "pixels/depth.h"
#include "pixels/image.h"
#include "tests/support/test_lenses.h"
#include "tests/warp/expected_position.h"

namespace warp_test {

using ldw::pixels::Depth;
using ldw::pixels::Image;
using ldw_host::EffectInstance;
using ldw_host::FrameResult;
using ldw_host::RenderOptions;
using ldw_host::RenderPath;
using ldw_host::SamplerMode;

// Effect parameter indices, as the user and the project files see them.
enum {
  kFocalLength = 1,
  kFilmbackWidth = 2,
  kFilmbackHeight = 3,
  kFovMin = 4,
  kFovMax = 5,
  kOffsetX = 6,
  kOffsetY = 7,
  kPixelAspect = 8,
  kMode = 9,
  kDistortion = 10,
  kSqueeze = 11,
  kCurvatureX = 12,
  kCurvatureY = 13,
  kQuartic = 14,
};
constexpr A_long kApply = 1;
constexpr A_long kRemove = 2;

// The nearest 16.16 value, as a user's typed value reaches the host.
inline PF_Fixed fixed(double v) {
  return static_cast<PF_Fixed>(std::lround(v * 65536.0));
}

// A mild lens with every coefficient in play and the lens centre off the filmback centre.
inline lens mild_lens() {
  return test_lenses::mild();
}

// A layer whose every pixel differs from its neighbours, opaque, straight colour.
inline Image pattern_layer(int width, int height) {
  Image layer(width, height, Depth::k8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      layer.at<PF_Pixel8>(x, y) = {255, static_cast<A_u_char>(20 + 9 * x),
                                   static_cast<A_u_char>(30 + 11 * y),
                                   static_cast<A_u_char>((x * 37 + y * 53) % 256)};
  return layer;
}

inline std::string module_path() {
  return LDW_EFFECT_MODULE;
}

inline const char* path_name(RenderPath path) {
  return path == RenderPath::kSmart ? "smart" : "plain";
}

// Each render path with each depth it renders at.
struct path_depth {
  RenderPath path;
  Depth depth;
};
inline constexpr path_depth kPathsAndDepths[] = {
    {RenderPath::kSmart, Depth::k8},
    {RenderPath::kSmart, Depth::k16},
    {RenderPath::kSmart, Depth::kFloat},
    {RenderPath::kPlain, Depth::k8},
};

inline std::string describe(const path_depth& c) {
  return std::string(path_name(c.path)) + " path, " + ldw::pixels::depth_name(c.depth);
}

// The module, loaded once per test process, and one set-up effect instance per test.
class EffectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    module_ = ldw_host::Module::load(module_path(), &error).release();
    ASSERT_NE(module_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(module_, nullptr); }

  // A new instance, set up as the host sets it up (global setup, parameter setup), or with
  // parameter setup only, as before the effect's global setup has run.
  std::unique_ptr<EffectInstance> make_instance(bool global_setup = true,
                                                ldw_host::HostOptions options = {}) {
    auto instance = std::make_unique<EffectInstance>(*module_, options);
    const ldw_host::CommandResult setup =
        global_setup ? instance->setup() : instance->params_setup();
    EXPECT_TRUE(setup.ok()) << setup.host_error << " / " << setup.accounting.describe();
    return instance;
  }

  // The lens data and the coefficients, each at the nearest 16.16 value, as a user types them.
  static void set_lens(EffectInstance& effect, const lens& l) {
    for (brax::lens_field f : brax::lens_data_fields)
      ASSERT_TRUE(effect.set_slider(brax::effect_index(f), test_lenses::slider_raw(l, f)));
    for (brax::lens_field f : brax::coefficient_fields)
      ASSERT_TRUE(effect.set_slider(brax::effect_index(f), test_lenses::slider_raw(l, f)));
  }

  static FrameResult render(EffectInstance& effect, const Image& layer, Depth depth,
                            RenderPath path, int threads = 0,
                            SamplerMode sampler = SamplerMode::kRecording) {
    RenderOptions options;
    options.threads = threads;
    options.sampler = sampler;
    return effect.render_frame(layer, depth, path, options);
  }

  static ldw_host::Module* module_;
};

inline ldw_host::Module* EffectTest::module_ = nullptr;

// True when no output pixel was sampled and every output byte is still zero: nothing was
// rendered.
inline bool nothing_rendered(const FrameResult& frame) {
  for (std::uint8_t s : frame.positions.sampled)
    if (s != 0) return false;
  const Image blank(frame.output.width(), frame.output.height(), frame.output.depth());
  return frame.output.same_pixels(blank);
}

// Every channel of output pixel (x, y) is zero (transparent black).
inline bool pixel_is_zero(const Image& world, int x, int y) {
  return ldw::pixels::dispatch(world.depth(), [&](auto tag) {
    const auto& p = world.at<typename decltype(tag)::Pixel>(x, y);
    return p.alpha == 0 && p.red == 0 && p.green == 0 && p.blue == 0;
  });
}

}  // namespace warp_test
