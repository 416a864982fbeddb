// The render commands' failures through our host: each gives its code, renders nothing, and
// leaves the host nothing outstanding (no parameter checked out, no handle alive, every suite
// released); and many frames in a row leave nothing behind either.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/warp/render_fixture.h"

namespace warp_test {
namespace {

using RenderErrors = EffectTest;

std::string what_was_left(const FrameResult& frame) {
  return "err " + std::to_string(frame.err) + ", host: " + frame.host_error +
         ", left: " + frame.accounting.describe();
}

// The frame failed with `err`, rendered nothing and left the host nothing outstanding.
void expect_failed_cleanly(const FrameResult& frame, PF_Err err) {
  EXPECT_EQ(frame.err, err);
  EXPECT_TRUE(nothing_rendered(frame));
  EXPECT_TRUE(frame.accounting.clean()) << what_was_left(frame);
}

// The 8-bit kernel takes its sampling suite through the basic suite of global setup; before that
// it returns 512 for every pixel on both paths, leaving the output as it was. The 16-bit and float
// kernels use the render's own input record and work.
TEST_F(RenderErrors, EightBitsBeforeGlobalSetupGives512) {
  const Image layer = pattern_layer(7, 5);
  auto effect = make_instance(/*global_setup=*/false);
  for (RenderPath path : {RenderPath::kSmart, RenderPath::kPlain}) {
    SCOPED_TRACE(path_name(path));
    const FrameResult frame = render(*effect, layer, Depth::k8, path);
    expect_failed_cleanly(frame, PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
  for (Depth depth : {Depth::k16, Depth::kFloat}) {
    SCOPED_TRACE(ldw::pixels::depth_name(depth));
    const FrameResult frame = render(*effect, layer, depth, RenderPath::kSmart);
    EXPECT_TRUE(frame.ok()) << what_was_left(frame);
    EXPECT_TRUE(frame.output.same_pixels(layer.converted(depth)));
  }
}

// An input whose pixel format has no kernel: 516 without a message, nothing rendered.
TEST_F(RenderErrors, UnsupportedPixelFormatGives516) {
  for (PF_PixelFormat format :
       {PF_PixelFormat(PF_PixelFormat_INVALID), PF_PixelFormat(0x12345678), PF_PixelFormat(0)}) {
    SCOPED_TRACE(format);
    auto effect = make_instance();
    Image layer = pattern_layer(7, 5);
    layer.set_reported_format(format);
    const FrameResult frame = render(*effect, layer, Depth::k8, RenderPath::kSmart);
    expect_failed_cleanly(frame, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(frame.return_msg, "");
    EXPECT_FALSE(frame.display_error);
  }
}

// A failing parameter checkout, of a fixed parameter or of a model coefficient: the host's code,
// nothing rendered, and every checkout (the failed one included) checked in again.
TEST_F(RenderErrors, FailedCheckoutIsReturnedAndEverythingCheckedIn) {
  const Image layer = pattern_layer(7, 5);
  for (int index : {1, 5, 9, 10, 12, 14}) {
    for (RenderPath path : {RenderPath::kSmart, RenderPath::kPlain}) {
      SCOPED_TRACE(std::string(path_name(path)) + ", parameter " + std::to_string(index));
      auto effect = make_instance();
      effect->faults().fail_checkout_param_at = index;
      effect->faults().injected_error = PF_Err_INVALID_INDEX;
      const FrameResult frame = render(*effect, layer, Depth::k8, path);
      expect_failed_cleanly(frame, PF_Err_INVALID_INDEX);
      EXPECT_EQ(frame.accounting.outstanding_checkouts, 0);
    }
  }
}

// Without "PF World Suite" the smart render cannot ask for the pixel format: 516, the message for
// the user, and nothing rendered.
TEST_F(RenderErrors, NoWorldSuiteGives516AndAMessage) {
  const Image layer = pattern_layer(7, 5);
  for (Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
    SCOPED_TRACE(ldw::pixels::depth_name(depth));
    auto effect = make_instance();
    effect->faults().refuse_suites = {"PF World Suite"};
    const FrameResult frame = render(*effect, layer, depth, RenderPath::kSmart);
    expect_failed_cleanly(frame, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(frame.return_msg, "Couldn't load suite.");
    EXPECT_TRUE(frame.display_error);
  }
}

// A suite refused while the frame's model exists is raised past the render's normal end: inside
// the kernels on the worker threads (the sampling suites) or in the render itself (the iteration
// suites, and the handle and iteration suites before the model). Each comes back as 516 and the
// host is left nothing: no checkout, no handle, no suite unreleased; and no model leaks (which
// the AddressSanitizer build's leak check sees).
TEST_F(RenderErrors, RefusedSuitesAreReturnedAndNothingLeaks) {
  struct refusal_case {
    RenderPath path;
    Depth depth;
    const char* suite;
  };
  const refusal_case cases[] = {
      {RenderPath::kSmart, Depth::k8, "PF Sampling8 Suite"},
      {RenderPath::kSmart, Depth::k16, "PF Sampling16 Suite"},
      {RenderPath::kSmart, Depth::kFloat, "PF SamplingFloat Suite"},
      {RenderPath::kPlain, Depth::k8, "PF Sampling8 Suite"},
      {RenderPath::kSmart, Depth::k8, "PF Iterate8 Suite"},
      {RenderPath::kSmart, Depth::k16, "PF iterate16 Suite"},
      {RenderPath::kSmart, Depth::kFloat, "PF iterateFloat Suite"},
      {RenderPath::kPlain, Depth::k8, "PF Iterate8 Suite"},
      {RenderPath::kSmart, Depth::k8, "PF Handle Suite"},
  };
  const Image layer = pattern_layer(7, 5);
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(std::string(path_name(c.path)) + ", " + ldw::pixels::depth_name(c.depth) + ", " +
                 c.suite);
    auto effect = make_instance();
    set_lens(*effect, mild_lens());
    effect->faults().refuse_suites = {c.suite};
    const FrameResult frame = render(*effect, layer, c.depth, c.path);
    expect_failed_cleanly(frame, PF_Err_BAD_CALLBACK_PARAM);

    // The same instance renders normally once the host serves the suite again.
    effect->faults().refuse_suites.clear();
    const FrameResult again = render(*effect, layer, c.depth, c.path);
    EXPECT_TRUE(again.ok()) << what_was_left(again);
  }
}

// Without a basic suite in the input record the render cannot make its suite cache: 516, raised
// and caught at the entry point, with nothing left behind.
TEST_F(RenderErrors, NoBasicSuiteGives516) {
  const Image layer = pattern_layer(7, 5);
  for (RenderPath path : {RenderPath::kSmart, RenderPath::kPlain}) {
    SCOPED_TRACE(path_name(path));
    auto effect = make_instance();
    effect->faults().no_basic_suite = true;
    const FrameResult frame = render(*effect, layer, Depth::k8, path);
    expect_failed_cleanly(frame, PF_Err_BAD_CALLBACK_PARAM);
  }
}

// A thousand small frames over both paths, every depth, both directions, with a failing checkout
// now and then: no frame leaves a checkout, a handle or a suite behind, and the last frame still
// renders what the first did.
TEST_F(RenderErrors, AThousandFramesLeaveNothingBehind) {
  const Image layer = pattern_layer(5, 3);
  auto effect = make_instance();
  set_lens(*effect, mild_lens());
  ASSERT_TRUE(effect->set_popup(kMode, kRemove));
  const FrameResult before = render(*effect, layer, Depth::k16, RenderPath::kSmart);
  ASSERT_TRUE(before.ok()) << what_was_left(before);

  const Depth depths[] = {Depth::k8, Depth::k16, Depth::kFloat};
  const int failing[] = {2, 5, 9, 11, 14};
  for (int n = 0; n < 1000; ++n) {
    const RenderPath path = n % 4 == 3 ? RenderPath::kPlain : RenderPath::kSmart;
    const Depth depth = path == RenderPath::kPlain ? Depth::k8 : depths[n % 3];
    ASSERT_TRUE(effect->set_popup(kMode, (n / 2) % 2 == 0 ? kApply : kRemove));
    const bool fail = n % 10 == 7;
    effect->faults().fail_checkout_param_at = fail ? failing[(n / 10) % 5] : -1;
    const FrameResult frame = render(*effect, layer, depth, path, 0, SamplerMode::kNormal);
    ASSERT_TRUE(frame.accounting.clean()) << "frame " << n << ": " << what_was_left(frame);
    ASSERT_EQ(frame.err, fail ? effect->faults().injected_error : PF_Err_NONE) << "frame " << n;
  }

  effect->faults().fail_checkout_param_at = -1;
  ASSERT_TRUE(effect->set_popup(kMode, kRemove));
  const FrameResult after = render(*effect, layer, Depth::k16, RenderPath::kSmart);
  ASSERT_TRUE(after.ok()) << what_was_left(after);
  EXPECT_TRUE(after.output.same_pixels(before.output));
}

}  // namespace
}  // namespace warp_test
