// The kernels' boundary with the host, with a minimal basic suite of the test's own: which basic
// suite each depth uses, what happens without one, suites refused on a worker thread, the
// sampler's result, and the acquire/release balance of every call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_api/ae_effect_suites.h"
#include "host_api/sp_basic_suite.h"
#include "warp/global_basic_suite.h"
#include "warp/warp_kernels.h"

namespace {

// The fake host: one sampler per depth that records the position and writes a marker pixel.
struct fake_host {
  std::string refused;  // AcquireSuite refuses this name
  PF_Err sampler_result = PF_Err_NONE;
  int acquired = 0, released = 0, samples = 0;
  PF_Fixed x = 0, y = 0;
  PF_ProgPtr effect_ref = nullptr;
  const PF_SampPB* samp_pb = nullptr;
};
fake_host host;

template <class Pixel>
PF_Err fake_sample(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                   Pixel* dst) {
  ++host.samples;
  host.x = x;
  host.y = y;
  host.effect_ref = effect_ref;
  host.samp_pb = params;
  dst->alpha = 7;
  return host.sampler_result;
}

const PF_Sampling8Suite1 kSampling8 = {nullptr, fake_sample<PF_Pixel8>, nullptr};
const PF_Sampling16Suite1 kSampling16 = {nullptr, fake_sample<PF_Pixel16>, nullptr};
const PF_SamplingFloatSuite1 kSamplingFloat = {nullptr, fake_sample<PF_PixelFloat>, nullptr};

SPErr acquire(const char* name, int32_t version, const void** suite) {
  *suite = nullptr;
  if (version != 1 || host.refused == name) return kSPSuiteNotFoundError;
  if (std::strcmp(name, kPFSampling8Suite) == 0) *suite = &kSampling8;
  if (std::strcmp(name, kPFSampling16Suite) == 0) *suite = &kSampling16;
  if (std::strcmp(name, kPFSamplingFloatSuite) == 0) *suite = &kSamplingFloat;
  if (*suite == nullptr) return kSPSuiteNotFoundError;
  ++host.acquired;
  return kSPNoError;
}
SPErr release(const char*, int32_t) {
  ++host.released;
  return kSPNoError;
}
SPBasicSuite basic = {acquire, release, nullptr, nullptr, nullptr, nullptr, nullptr};

// One row per depth: the kernel, the suite it samples through, and where its basic suite comes
// from (the module global for 8 bits, the record's copy of the input record otherwise).
struct depth_case {
  const char* what;
  PF_Err (*run)(warp_context*, unsigned char* out);
  const char* sampling_suite;
  bool uses_global;
};

template <class Pixel, PF_Err (*Kernel)(void*, A_long, A_long, Pixel*, Pixel*)>
PF_Err run_kernel(warp_context* frame, unsigned char* out) {
  // `out` holds the bytes of one pixel of any depth.
  Pixel pixel;
  std::memcpy(&pixel, out, sizeof pixel);
  const PF_Err err = Kernel(frame, 3, 4, nullptr, &pixel);
  std::memcpy(out, &pixel, sizeof pixel);
  return err;
}

const depth_case kDepths[] = {
    {"8 bits", run_kernel<PF_Pixel8, warp_pixel_8>, kPFSampling8Suite, true},
    {"16 bits", run_kernel<PF_Pixel16, warp_pixel_16>, kPFSampling16Suite, false},
    {"float", run_kernel<PF_PixelFloat, warp_pixel_float>, kPFSamplingFloatSuite, false},
};

class KernelBoundary : public ::testing::Test {
 protected:
  void SetUp() override {
    host = fake_host();
    global_basic_suite = nullptr;
    std::memset(&frame, 0, sizeof frame);
    frame.height = 10;
    frame.fov_max_x = 10.0f;
    frame.fov_max_y = 10.0f;
    frame.in_data_copy.effect_ref = reinterpret_cast<PF_ProgPtr>(&frame);
    std::memset(out, 0xA5, sizeof out);
    std::memcpy(untouched, out, sizeof out);
  }
  void give_basic_suite(const depth_case& c) {
    if (c.uses_global)
      global_basic_suite = &basic;
    else
      frame.in_data_copy.pica_basicP = &basic;
  }
  bool out_untouched() const { return std::memcmp(out, untouched, sizeof out) == 0; }

  warp_context frame;
  unsigned char out[sizeof(PF_PixelFloat)], untouched[sizeof(PF_PixelFloat)];
};

// The sampler gets the record's effect_ref, its sampling parameters and the pixel's position, and
// its result is the kernel's; the suite is acquired and released once per call.
TEST_F(KernelBoundary, SamplesThroughTheSuiteOfItsDepth) {
  for (const depth_case& c : kDepths) {
    SCOPED_TRACE(c.what);
    SetUp();
    give_basic_suite(c);
    for (PF_Err sampler_result : {PF_Err_NONE, PF_Interrupt_CANCEL}) {
      host.sampler_result = sampler_result;
      EXPECT_EQ(c.run(&frame, out), sampler_result);
    }
    EXPECT_EQ(host.samples, 2);
    EXPECT_EQ(host.x, 3 * 65536);
    EXPECT_EQ(host.y, 4 * 65536);
    EXPECT_EQ(host.effect_ref, frame.in_data_copy.effect_ref);
    EXPECT_EQ(host.samp_pb, &frame.samp_pb);
    EXPECT_EQ(host.acquired, 2);
    EXPECT_EQ(host.released, 2);
  }
}

// Without its basic suite the 8-bit kernel returns 512 and the others 516 (raised by the suite
// cache, caught at the kernel's boundary); the pixel is left as it was and nothing is acquired.
// The basic suite of the other source does not stand in.
TEST_F(KernelBoundary, WithoutItsBasicSuite) {
  for (const depth_case& c : kDepths) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.uses_global)
      frame.in_data_copy.pica_basicP = &basic;
    else
      global_basic_suite = &basic;
    EXPECT_EQ(c.run(&frame, out),
              c.uses_global ? PF_Err_INTERNAL_STRUCT_DAMAGED : PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(out_untouched());
    EXPECT_EQ(host.acquired, 0);
    EXPECT_EQ(host.samples, 0);
  }
}

// A sampling suite the host refuses is raised as 516 on the worker thread; the kernel returns it
// instead of letting it leave the thread, with nothing left acquired.
TEST_F(KernelBoundary, RefusedSamplingSuiteIsReturned) {
  for (const depth_case& c : kDepths) {
    SCOPED_TRACE(c.what);
    SetUp();
    give_basic_suite(c);
    host.refused = c.sampling_suite;
    PF_Err err = PF_Err_NONE;
    EXPECT_NO_THROW(err = c.run(&frame, out));
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(out_untouched());
    EXPECT_EQ(host.acquired, host.released);
  }
}

}  // namespace
