// The result of a frame does not depend on how many threads the host iterates with, nor on other
// frames rendering at the same time.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/warp/render_fixture.h"

namespace warp_test {
namespace {

using RenderThreads = EffectTest;

bool same_positions(const FrameResult& a, const FrameResult& b) {
  return a.positions.x == b.positions.x && a.positions.y == b.positions.y &&
         a.positions.sampled == b.positions.sampled;
}

// One thread and many give the same pixels and the same positions. Removing distortion, the first
// pixels of the frame race to build the model's initial-value grid.
TEST_F(RenderThreads, ResultDoesNotDependOnTheThreadCount) {
  const Image layer = pattern_layer(31, 23);
  for (const path_depth& c : kPathsAndDepths) {
    for (A_long mode : {kApply, kRemove}) {
      SCOPED_TRACE(describe(c) + (mode == kApply ? ", apply" : ", remove"));
      auto effect = make_instance();
      set_lens(*effect, mild_lens());
      ASSERT_TRUE(effect->set_popup(kMode, mode));
      const FrameResult one = render(*effect, layer, c.depth, c.path, 1);
      ASSERT_TRUE(one.ok()) << one.err << " " << one.accounting.describe();
      for (int threads : {2, 5, 16}) {
        SCOPED_TRACE(threads);
        const FrameResult many = render(*effect, layer, c.depth, c.path, threads);
        ASSERT_TRUE(many.ok()) << many.err << " " << many.accounting.describe();
        EXPECT_TRUE(many.output.same_pixels(one.output));
        EXPECT_TRUE(same_positions(many, one));
      }
    }
  }
}

// Four effect instances render on four threads at once, each with its own lens and its own worker
// threads, and each gets what it gets alone. Instance k renders at kPathsAndDepths[k].
TEST_F(RenderThreads, FramesOfSeveralInstancesAtOnce) {
  const Image layer = pattern_layer(29, 19);
  const int kInstances = sizeof(kPathsAndDepths) / sizeof(kPathsAndDepths[0]);
  std::vector<std::unique_ptr<EffectInstance>> effects;
  std::vector<FrameResult> alone(kInstances);
  for (int k = 0; k < kInstances; ++k) {
    effects.push_back(make_instance());
    lens lens = mild_lens();
    lens.distortion = -0.02 * (k + 1);
    set_lens(*effects[k], lens);
    ASSERT_TRUE(effects[k]->set_popup(kMode, k % 2 == 0 ? kRemove : kApply));
    const path_depth& c = kPathsAndDepths[k];
    alone[k] = render(*effects[k], layer, c.depth, c.path, 3);
    ASSERT_TRUE(alone[k].ok());
  }

  std::vector<std::vector<FrameResult>> together(kInstances);
  std::vector<std::thread> threads;
  for (int k = 0; k < kInstances; ++k)
    threads.emplace_back([&, k] {
      const path_depth& c = kPathsAndDepths[k];
      for (int n = 0; n < 5; ++n)
        together[k].push_back(render(*effects[k], layer, c.depth, c.path, 3));
    });
  for (std::thread& t : threads)
    t.join();

  for (int k = 0; k < kInstances; ++k)
    for (const FrameResult& frame : together[k]) {
      EXPECT_TRUE(frame.ok()) << "instance " << k << ": " << frame.accounting.describe();
      EXPECT_TRUE(frame.output.same_pixels(alone[k].output)) << "instance " << k;
      EXPECT_TRUE(same_positions(frame, alone[k])) << "instance " << k;
    }
}

}  // namespace
}  // namespace warp_test
