// Several instances rendering at once, each on several host threads (tiles at once, and each
// tile's rows on the multi-thread suite's threads): the same bytes as each alone on one thread.
#include <thread>

#include "ofx_fixture.h"

namespace ofx_test {
namespace {

using OfxThreads = ofx_plugin_test;

TEST_F(OfxThreads, TwoInstancesOnSeveralThreadsGiveTheBytesOfOne) {
  const plate a_plate = make_plate(57, 33, 4, sample_type::float_, 21, true);
  const plate b_plate = make_plate(57, 33, 4, sample_type::byte, 22);
  auto a = lens_instance(a_plate, kOfxImageAlphaPremultiplied, mode::remove, 2, 10);
  auto b = lens_instance(b_plate, kOfxImageAlphaUnPremultiplied, mode::apply, 0, 0);
  ASSERT_TRUE(a && b);
  // b's lens keyed, so that its frames need positions of their own while a renders.
  b->set_key("distortion", 0, {0.05});
  b->set_key("distortion", 3, {0.2});

  std::vector<frame> a_alone(4), b_alone(4);
  for (int t = 0; t < 4; ++t) {
    render_request one;
    one.time = t;
    ASSERT_EQ(a->render(one, &a_alone[std::size_t(t)]), kOfxStatOK);
    ASSERT_EQ(b->render(one, &b_alone[std::size_t(t)]), kOfxStatOK);
  }
  ASSERT_NE(first_difference(b_alone[0].pixels, b_alone[3].pixels), "");

  // A fresh pair, so that every position is made while the other instance renders.
  a = lens_instance(a_plate, kOfxImageAlphaPremultiplied, mode::remove, 2, 10);
  b = lens_instance(b_plate, kOfxImageAlphaUnPremultiplied, mode::apply, 0, 0);
  b->set_key("distortion", 0, {0.05});
  b->set_key("distortion", 3, {0.2});
  std::vector<frame> a_together(4), b_together(4);
  OfxStatus a_status = kOfxStatOK, b_status = kOfxStatOK;
  auto run = [](instance& inst, std::vector<frame>& out, OfxStatus& status) {
    for (int t = 0; t < 4 && status == kOfxStatOK; ++t) {
      render_request r;
      r.time = t;
      r.threads = 4;
      r.tiles = tiles_of(OfxRectI{-6, -3, 63, 36}, 17, 9);
      r.images.source_whole = false;
      status = inst.render(r, &out[std::size_t(t)]);
    }
  };
  std::thread ta([&] { run(*a, a_together, a_status); });
  std::thread tb([&] { run(*b, b_together, b_status); });
  ta.join();
  tb.join();
  ASSERT_EQ(a_status, kOfxStatOK);
  ASSERT_EQ(b_status, kOfxStatOK);
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(first_difference(a_alone[std::size_t(t)].pixels, a_together[std::size_t(t)].pixels),
              "");
    EXPECT_EQ(first_difference(b_alone[std::size_t(t)].pixels, b_together[std::size_t(t)].pixels),
              "");
  }
}

// A host without the multi-thread suite: the plug-in makes its positions and renders its tiles on
// the process's own pool, with the bytes of a host that gives its threads.
TEST_F(OfxThreads, WithoutTheHostsThreadsThePluginsOwnPoolGivesTheSameBytes) {
  const plate p = make_plate(61, 35, 4, sample_type::float_, 23, true);
  const auto frames = [&](std::vector<frame>* out) {
    auto inst = lens_instance(p, kOfxImageAlphaUnPremultiplied, mode::remove, 1, 5);
    ASSERT_TRUE(inst);
    inst->set_key("distortion", 0, {0.05});
    inst->set_key("distortion", 2, {-0.1});
    for (int t = 0; t < 3; ++t) {
      render_request r;
      r.time = t;
      r.threads = 3;
      r.tiles = tiles_of(OfxRectI{-4, -2, 65, 37}, 19, 11);
      frame f;
      ASSERT_EQ(inst->render(r, &f), kOfxStatOK) << inst->persistent_message();
      out->push_back(f);
    }
  };
  std::vector<frame> with_suite, without_suite;
  frames(&with_suite);
  ASSERT_FALSE(HasFatalFailure());

  // The plug-in holds one host's suites at a time: this host goes before the other loads it.
  host_.reset();
  struct restore {
    ~restore() { host::set_multithread_suite(true); }
  } restored;
  host::set_multithread_suite(false);
  host_ = std::make_unique<host>(bundle_path());
  ASSERT_EQ(host_->load_and_describe(), kOfxStatOK);
  frames(&without_suite);
  ASSERT_FALSE(HasFatalFailure());
  for (std::size_t t = 0; t < with_suite.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(first_difference(with_suite[t].pixels, without_suite[t].pixels), "");
  }
}

}  // namespace
}  // namespace ofx_test
