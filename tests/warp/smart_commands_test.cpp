// The smart pre-render and smart render commands driven straight through the module's entry point
// by a small host of the test's own, which shows what our full host cannot: the checkout result
// the pre-render gets, the handle's lock count, the record as the render leaves it, and the
// arguments of the iteration.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "host_api/ae_effect.h"
#include "host_api/ae_effect_suites.h"
#include "host_api/ae_smart_render.h"
#include "host_api/sp_basic_suite.h"
#include "warp/warp_context.h"

namespace {

// ---- the test's host --------------------------------------------------------------------------

struct block {
  void* memory = nullptr;  // *handle
  A_HandleSize size = 0;
  int locks = 0;
  bool disposed = false;
};

struct iteration_call {
  int calls = 0;
  A_long progress_final = 0;
  const PF_Rect* area = nullptr;
  PF_Point origin{0, 0};
  PF_EffectWorld* src = nullptr;
  PF_EffectWorld* dst = nullptr;
  warp_context record{};  // a copy, as the kernels would see it
  void* pixel_function = nullptr;
};

struct test_host {
  std::map<std::string, int> acquired, released;
  std::set<std::string> refused;
  block blocks[4];
  int blocks_made = 0;
  bool no_new_handle = false, no_lock = false;
  int checkouts = 0, checkins = 0;
  PF_CheckoutResult layer_checkout{};
  PF_Err checkout_layer_err = PF_Err_NONE;
  PF_RenderRequest seen_request{};
  A_long seen_index = -1, seen_checkout_id = -1;
  PF_EffectWorld input{}, output{};
  PF_PixelFormat format = PF_PixelFormat_ARGB32;
  iteration_call iteration;
  PF_Err iteration_result = PF_Err_NONE;
};
test_host* host = nullptr;

PF_Handle new_handle(A_HandleSize size) {
  if (host->no_new_handle || host->blocks_made == 4) return nullptr;
  block& b = host->blocks[host->blocks_made++];
  b.memory = ::operator new(size);
  std::memset(b.memory, 0xCD, size);  // the pre-render must clear it
  b.size = size;
  return &b.memory;
}
block& block_of(PF_Handle h) {
  return *reinterpret_cast<block*>(h);
}
void* lock_handle(PF_Handle h) {
  if (host->no_lock) return nullptr;
  ++block_of(h).locks;
  return *h;
}
void unlock_handle(PF_Handle h) {
  --block_of(h).locks;
}
void dispose_handle(PF_Handle h) {
  block& b = block_of(h);
  ::operator delete(b.memory);
  b.memory = nullptr;
  b.disposed = true;
}
A_HandleSize handle_size(PF_Handle h) {
  return block_of(h).size;
}
const PF_HandleSuite2 kHandleSuite = {new_handle, lock_handle, unlock_handle, dispose_handle,
                                      handle_size};

PF_Err get_pixel_format(const PF_EffectWorld*, PF_PixelFormat* format) {
  *format = host->format;
  return PF_Err_NONE;
}
const PF_WorldSuite2 kWorldSuite = {nullptr, nullptr, get_pixel_format};

template <class PixelFunc>
PF_Err iterate_origin(PF_InData*, A_long, A_long progress_final, PF_EffectWorld* src,
                      const PF_Rect* area, const PF_Point* origin, void* refcon, PixelFunc pix_fn,
                      PF_EffectWorld* dst) {
  iteration_call& it = host->iteration;
  ++it.calls;
  it.progress_final = progress_final;
  it.area = area;
  it.origin = *origin;
  it.src = src;
  it.dst = dst;
  std::memcpy(&it.record, refcon, sizeof it.record);
  it.pixel_function = reinterpret_cast<void*>(pix_fn);
  return host->iteration_result;
}
const PF_Iterate8Suite1 kIterate8 = {nullptr, iterate_origin<PF_IteratePixel8Func>};
const PF_iterate16Suite1 kIterate16 = {nullptr, iterate_origin<PF_IteratePixel16Func>};
const PF_iterateFloatSuite1 kIterateFloat = {nullptr, iterate_origin<PF_IteratePixelFloatFunc>};

SPErr acquire(const char* name, int32_t, const void** suite) {
  *suite = nullptr;
  if (host->refused.count(name) != 0) return kSPSuiteNotFoundError;
  const std::string n = name;
  if (n == kPFHandleSuite) *suite = &kHandleSuite;
  if (n == kPFWorldSuite) *suite = &kWorldSuite;
  if (n == kPFIterate8Suite) *suite = &kIterate8;
  if (n == kPFIterate16Suite) *suite = &kIterate16;
  if (n == kPFIterateFloatSuite) *suite = &kIterateFloat;
  if (*suite == nullptr) return kSPSuiteNotFoundError;
  ++host->acquired[n];
  return kSPNoError;
}
SPErr release(const char* name, int32_t) {
  ++host->released[name];
  return kSPNoError;
}
SPBasicSuite basic = {acquire, release, nullptr, nullptr, nullptr, nullptr, nullptr};

// Every parameter at a value of its own: the lens sliders, "FOV Min" (960, 540) and "FOV Max"
// (1920.5, 1080.25) in layer pixels, "Apply Distortion", and the identity coefficients.
PF_Err checkout_param(PF_ProgPtr, PF_ParamIndex index, A_long, A_long, A_u_long, PF_ParamDef* def) {
  ++host->checkouts;
  std::memset(def, 0, sizeof *def);
  def->uu.id = index;
  switch (index) {
    case 4:
      def->u.td = {960 << 16, 540 << 16, {}, 0, 0, 0};
      break;
    case 5:
      def->u.td = {(1920 << 16) + 32768, (1080 << 16) + 16384, {}, 0, 0, 0};
      break;
    case 9:
      def->u.pd.value = 1;
      break;
    case 11:
      def->u.fd.value = 65536;
      break;  // squeeze 1
    case 1:
      def->u.fd.value = 0x210000;
      break;
    case 2:
    case 3:
      def->u.fd.value = 205783;
      break;
    case 8:
      def->u.fd.value = 65536;
      break;
    default:
      def->u.fd.value = 0;
      break;
  }
  return PF_Err_NONE;
}
PF_Err checkin_param(PF_ProgPtr, PF_ParamDef*) {
  ++host->checkins;
  return PF_Err_NONE;
}

PF_Err checkout_layer(PF_ProgPtr, PF_ParamIndex index, A_long checkout_id,
                      const PF_RenderRequest* req, A_long, A_long, A_u_long,
                      PF_CheckoutResult* result) {
  host->seen_index = index;
  host->seen_checkout_id = checkout_id;
  host->seen_request = *req;
  *result = host->layer_checkout;
  return host->checkout_layer_err;
}
PF_Err checkout_layer_pixels(PF_ProgPtr, A_long, PF_EffectWorld** pixels) {
  *pixels = &host->input;
  return PF_Err_NONE;
}
PF_Err checkout_output(PF_ProgPtr, PF_EffectWorld** output) {
  *output = &host->output;
  return PF_Err_NONE;
}

int ansi_sprintf(A_char* buffer, const A_char* format, ...) {
  // The effect writes only "%s" messages here.
  (void)format;
  return std::snprintf(buffer, 256, "%s", "message");
}
PF_UtilCallbacks utils = {{ansi_sprintf, nullptr}};

// ---- the fixture ------------------------------------------------------------------------------

class SmartCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = dlopen(LDW_EFFECT_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    entry_ = reinterpret_cast<PF_EntryPointFunc>(dlsym(module_, "EntryPointFunc"));
    ASSERT_NE(entry_, nullptr);
  }
  static void TearDownTestSuite() { dlclose(module_); }

  void SetUp() override {
    host = &host_;
    std::memset(&in_data_, 0, sizeof in_data_);
    in_data_.pica_basicP = &basic;
    in_data_.utils = &utils;
    in_data_.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
    in_data_.current_time = 3;
    in_data_.time_step = 1;
    in_data_.time_scale = 24;
    in_data_.inter.checkout_param = checkout_param;
    in_data_.inter.checkin_param = checkin_param;
    PF_OutData out{};
    ASSERT_EQ(entry_(PF_Cmd_GLOBAL_SETUP, &in_data_, &out, nullptr, nullptr, nullptr), 0);

    pre_in_.output_request.rect = {-5, -6, 70, 80};
    pre_in_.output_request.field = 2;
    pre_in_.output_request.channel_mask = 0xF;
    pre_in_.bitdepth = 8;
    pre_cb_.checkout_layer = checkout_layer;
    host_.layer_checkout.result_rect = {0, 0, 64, 48};
    host_.layer_checkout.max_result_rect = {0, 0, 64, 48};
    host_.output.width = 64;
    host_.output.height = 48;
    host_.output.extent_hint = {1, 2, 63, 47};
  }
  void TearDown() override {
    for (block& b : host_.blocks)
      ::operator delete(b.memory);
    host = nullptr;
  }
  // A new host and a new global setup, for the next case of a table.
  void restart() {
    TearDown();
    host_ = test_host();
    SetUp();
  }

  PF_Err pre_render() {
    PF_PreRenderExtra extra{&pre_in_, &pre_out_, &pre_cb_};
    return entry_(PF_Cmd_SMART_PRE_RENDER, &in_data_, nullptr, nullptr, nullptr, &extra);
  }
  PF_Err smart_render() {
    PF_SmartRenderInput input{};
    input.pre_render_data = pre_out_.pre_render_data;
    PF_SmartRenderCallbacks cb{checkout_layer_pixels, nullptr, checkout_output};
    PF_SmartRenderExtra extra{&input, &cb};
    std::memset(&out_data_, 0, sizeof out_data_);
    return entry_(PF_Cmd_SMART_RENDER, &in_data_, &out_data_, nullptr, nullptr, &extra);
  }
  const warp_context& record() const { return *static_cast<warp_context*>(host_.blocks[0].memory); }

  static void* module_;
  static PF_EntryPointFunc entry_;
  test_host host_;
  PF_InData in_data_;
  PF_OutData out_data_;
  PF_PreRenderInput pre_in_{};
  PF_PreRenderOutput pre_out_{};
  PF_PreRenderCallbacks pre_cb_{};
};
void* SmartCommands::module_ = nullptr;
PF_EntryPointFunc SmartCommands::entry_ = nullptr;

bool same_rect(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// ---- pre-render -------------------------------------------------------------------------------

// The record is a cleared handle of exactly its size holding the input's size (the extent of the
// max result rectangle, whichever way round its edges are); the layer is asked for as the output
// was, with rgb of zero alpha preserved; the handle stays locked and is the host's, with a
// disposal function that unlocks and disposes of it.
TEST_F(SmartCommands, PreRenderRecordsTheInputSizeAndHandsOverTheHandle) {
  host_.layer_checkout.max_result_rect = {10, 20, 4, 5};
  ASSERT_EQ(pre_render(), PF_Err_NONE);

  EXPECT_EQ(host_.seen_index, 0);
  EXPECT_EQ(host_.seen_checkout_id, 0);
  EXPECT_TRUE(same_rect(host_.seen_request.rect, pre_in_.output_request.rect));
  EXPECT_EQ(host_.seen_request.field, 2);
  EXPECT_EQ(host_.seen_request.channel_mask, 0xF);
  EXPECT_TRUE(host_.seen_request.preserve_rgb_of_zero_alpha);

  ASSERT_EQ(host_.blocks_made, 1);
  const block& b = host_.blocks[0];
  EXPECT_EQ(b.size, sizeof(warp_context));
  EXPECT_EQ(pre_out_.pre_render_data, static_cast<void*>(const_cast<void**>(&b.memory)));
  EXPECT_EQ(b.locks, 1);
  warp_context expected;
  std::memset(&expected, 0, sizeof expected);
  expected.width = 6;
  expected.height = 15;
  EXPECT_EQ(std::memcmp(b.memory, &expected, sizeof expected), 0);

  ASSERT_NE(pre_out_.delete_pre_render_data_func, nullptr);
  pre_out_.delete_pre_render_data_func(pre_out_.pre_render_data);
  EXPECT_EQ(b.locks, 0);
  EXPECT_TRUE(b.disposed);
  EXPECT_EQ(host_.acquired, host_.released);
}

// The checkout's rectangles are united into the output's: an empty destination becomes a copy of
// the source (even of an empty one), an empty source changes nothing, otherwise the smallest
// rectangle holding both.
TEST_F(SmartCommands, PreRenderUnitesTheRectangles) {
  struct union_case {
    const char* what;
    PF_LRect dst, src, united;
  };
  const union_case cases[] = {
      {"empty destination takes the source", {0, 0, 0, 0}, {1, 2, 30, 40}, {1, 2, 30, 40}},
      {"empty destination takes an empty source", {5, 5, 5, 9}, {7, 8, 3, 9}, {7, 8, 3, 9}},
      {"empty source changes nothing", {1, 2, 3, 4}, {9, 9, 9, 20}, {1, 2, 3, 4}},
      {"both grow into one", {0, 10, 20, 30}, {-5, 15, 10, 40}, {-5, 10, 20, 40}},
      {"source inside destination", {0, 0, 100, 100}, {10, 10, 20, 20}, {0, 0, 100, 100}},
  };
  for (const union_case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    pre_out_ = PF_PreRenderOutput{};
    pre_out_.result_rect = c.dst;
    pre_out_.max_result_rect = c.dst;
    host_.layer_checkout.result_rect = c.src;
    host_.layer_checkout.max_result_rect = c.src;
    ASSERT_EQ(pre_render(), PF_Err_NONE);
    EXPECT_TRUE(same_rect(pre_out_.result_rect, c.united));
    EXPECT_TRUE(same_rect(pre_out_.max_result_rect, c.united));
    pre_out_.delete_pre_render_data_func(pre_out_.pre_render_data);
  }
}

// No handle, or no memory behind it: out of memory, and nothing left with the host; a failed
// layer checkout: its code, the output's rectangles as they were, and the handle already the
// host's to dispose of.
TEST_F(SmartCommands, PreRenderFailures) {
  host_.no_new_handle = true;
  EXPECT_EQ(pre_render(), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(pre_out_.pre_render_data, nullptr);

  host_.no_new_handle = false;
  host_.no_lock = true;
  EXPECT_EQ(pre_render(), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(pre_out_.pre_render_data, nullptr);
  EXPECT_EQ(pre_out_.delete_pre_render_data_func, nullptr);
  EXPECT_TRUE(host_.blocks[0].disposed);

  host_.no_lock = false;
  host_.checkout_layer_err = PF_Interrupt_CANCEL;
  pre_out_.result_rect = {1, 2, 3, 4};
  EXPECT_EQ(pre_render(), PF_Interrupt_CANCEL);
  EXPECT_TRUE(same_rect(pre_out_.result_rect, {1, 2, 3, 4}));
  ASSERT_NE(pre_out_.delete_pre_render_data_func, nullptr);
  pre_out_.delete_pre_render_data_func(pre_out_.pre_render_data);
  EXPECT_TRUE(host_.blocks[1].disposed);
  EXPECT_EQ(host_.acquired, host_.released);
}

// ---- smart render -----------------------------------------------------------------------------

// The record the kernels get: the parameters converted, the input world, a copy of the input
// record and a live model; the iteration over the output's extent with progress to its height
// and the host's output origin cut to 16 bits (65536 + 10 reaches it as 10, -65536 - 3 as -3).
// Afterwards the model is gone from the record, the handle is back at the pre-render's one lock,
// every parameter is checked in and every suite released.
TEST_F(SmartCommands, SmartRenderFillsTheRecordAndIterates) {
  in_data_.output_origin_x = 65536 + 10;
  in_data_.output_origin_y = -65536 - 3;
  ASSERT_EQ(pre_render(), PF_Err_NONE);
  ASSERT_EQ(smart_render(), PF_Err_NONE);

  const iteration_call& it = host_.iteration;
  ASSERT_EQ(it.calls, 1);
  EXPECT_EQ(it.progress_final, 48);
  EXPECT_EQ(it.area, &host_.output.extent_hint);
  EXPECT_EQ(it.origin.h, 10);
  EXPECT_EQ(it.origin.v, -3);
  EXPECT_EQ(it.src, &host_.input);
  EXPECT_EQ(it.dst, &host_.output);

  const warp_context& seen = it.record;
  EXPECT_NE(seen.model, nullptr);
  EXPECT_EQ(seen.effect_ref, in_data_.effect_ref);
  EXPECT_EQ(seen.samp_pb.src, &host_.input);
  EXPECT_EQ(std::memcmp(&seen.in_data_copy, &in_data_, sizeof in_data_), 0);
  EXPECT_EQ(seen.width, 64);
  EXPECT_EQ(seen.height, 48);
  EXPECT_EQ(seen.distortion_mode, 1);
  EXPECT_EQ(seen.fov_min_x, 960.0f);
  EXPECT_EQ(seen.fov_min_y, 540.0f);
  EXPECT_EQ(seen.fov_max_x, 1920.5f);
  EXPECT_EQ(seen.fov_max_y, 1080.25f);

  EXPECT_EQ(record().model, nullptr);
  EXPECT_EQ(host_.blocks[0].locks, 1);
  EXPECT_EQ(host_.checkouts, 14);
  EXPECT_EQ(host_.checkins, 14);
  EXPECT_EQ(host_.acquired, host_.released);
  pre_out_.delete_pre_render_data_func(pre_out_.pre_render_data);
  EXPECT_TRUE(host_.blocks[0].disposed);
}

// The kernel and the iteration suite follow the input's pixel format; another format is 516 with
// no iteration.
TEST_F(SmartCommands, SmartRenderDispatchesOnThePixelFormat) {
  struct format_case {
    PF_PixelFormat format;
    const char* suite;
  };
  const format_case cases[] = {
      {PF_PixelFormat_ARGB32, kPFIterate8Suite},
      {PF_PixelFormat_ARGB64, kPFIterate16Suite},
      {PF_PixelFormat_ARGB128, kPFIterateFloatSuite},
      {PF_PixelFormat_INVALID, nullptr},
  };
  std::set<void*> kernels;
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.format);
    restart();
    host_.format = c.format;
    ASSERT_EQ(pre_render(), PF_Err_NONE);
    EXPECT_EQ(smart_render(), c.suite != nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host_.iteration.calls, c.suite != nullptr ? 1 : 0);
    if (c.suite != nullptr) {
      EXPECT_EQ(host_.acquired[c.suite], 1);
      kernels.insert(host_.iteration.pixel_function);
    }
    EXPECT_EQ(host_.acquired, host_.released);
    EXPECT_EQ(record().model, nullptr);
  }
  EXPECT_EQ(kernels.size(), 3u);
}

// A raised error after the model exists (the iteration suite refused), or an iteration that fails:
// the code comes back, and the record still has no model afterwards, the handle one lock, every
// parameter checked in and every suite released.
TEST_F(SmartCommands, SmartRenderCleansUpOnEveryWayOut) {
  struct failure_case {
    const char* what;
    const char* refused;
    PF_Err iteration_result;
    PF_Err expected;
  };
  const failure_case cases[] = {
      {"iteration suite refused", kPFIterate8Suite, PF_Err_NONE, PF_Err_BAD_CALLBACK_PARAM},
      {"iteration fails", nullptr, PF_Interrupt_CANCEL, PF_Interrupt_CANCEL},
      {"world suite refused", kPFWorldSuite, PF_Err_NONE, PF_Err_BAD_CALLBACK_PARAM},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    ASSERT_EQ(pre_render(), PF_Err_NONE);
    if (c.refused != nullptr) host_.refused.insert(c.refused);
    host_.iteration_result = c.iteration_result;
    EXPECT_EQ(smart_render(), c.expected);
    EXPECT_EQ(record().model, nullptr);
    EXPECT_EQ(host_.blocks[0].locks, 1);
    EXPECT_EQ(host_.checkouts, host_.checkins);
    EXPECT_EQ(host_.acquired, host_.released);
  }
}

}  // namespace
