// The smart pre-render and smart render commands.
//
// The frame's warp_context lives in a host handle from pre-render to render. The pre-render leaves
// it locked and registers delete_frame_record, which unlocks and disposes of it whenever the host
// is done with the frame (after its render, or when no render follows). The render locks it once
// more and unlocks what it locked on every way out, so the lock count is back to the pre-render's
// one when the host disposes of the handle.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "effect/effect.h"
#include "effect/render_frame.h"
#include "host_api/ae_effect_suites.h"
#include "host_api/suite_handler.h"
#include "warp/warp_context.h"
#include "warp/warp_kernels.h"

namespace {

constexpr char kLoadSuiteMsg[] = "Couldn't load suite.";
constexpr char kReleaseSuiteMsg[] = "Couldn't release suite.";

// The host's disposal callback for the frame's record. It gets no PF_InData, so the handle suite
// comes through the basic suite of global setup. Should global setup not have run, the basic suite
// that the smart render copied into the record stands in: the pre-render left the handle locked,
// so *handle is the record. Nothing may be raised into the host from here; with neither basic
// suite (a pre-render dropped before any global setup) the handle cannot be given back.
void delete_frame_record(void* pre_render_data) {
  if (pre_render_data == nullptr) return;
  const PF_Handle handle = static_cast<PF_Handle>(pre_render_data);
  const SPBasicSuite* basic = global_basic_suite;
  if (basic == nullptr && *handle != nullptr)
    basic = static_cast<const warp_context*>(*handle)->in_data_copy.pica_basicP;
  if (basic == nullptr) return;
  try {
    AEGP_SuiteHandler suites(basic);
    const PF_HandleSuite2* handles = suites.HandleSuite2();
    handles->host_unlock_handle(handle);
    handles->host_dispose_handle(handle);
  } catch (...) {
  }
}

// |b - a| of two rectangle edges, in 64 bits so that no edge pair can overflow; an extent beyond
// 32 bits is clamped.
A_long extent(A_long a, A_long b) {
  const int64_t size = std::llabs(static_cast<int64_t>(b) - static_cast<int64_t>(a));
  return size > INT32_MAX ? INT32_MAX : static_cast<A_long>(size);
}

bool is_empty(const PF_LRect& r) {
  return r.left >= r.right || r.top >= r.bottom;
}

// An empty destination becomes a copy of the source, even of an empty one; an empty source changes
// nothing; otherwise the destination grows to hold both.
void unite(const PF_LRect& src, PF_LRect& dst) {
  if (is_empty(dst)) {
    dst = src;
  } else if (!is_empty(src)) {
    if (src.left < dst.left) dst.left = src.left;
    if (src.top < dst.top) dst.top = src.top;
    if (src.right > dst.right) dst.right = src.right;
    if (src.bottom > dst.bottom) dst.bottom = src.bottom;
  }
}

// The lock the smart render takes on the frame's record, undone on every way out.
class record_lock {
 public:
  record_lock(const PF_HandleSuite2* handles, PF_Handle handle)
      : handles_(handles),
        handle_(handle),
        memory_(handle != nullptr ? handles->host_lock_handle(handle) : nullptr) {}
  ~record_lock() {
    if (memory_ != nullptr) handles_->host_unlock_handle(handle_);
  }
  record_lock(const record_lock&) = delete;
  record_lock& operator=(const record_lock&) = delete;

  warp_context* record() const { return static_cast<warp_context*>(memory_); }

 private:
  const PF_HandleSuite2* handles_;
  PF_Handle handle_;
  void* memory_;
};

template <class IterateSuite, class Kernel>
PF_Err iterate_frame(const IterateSuite* suite, Kernel kernel, PF_InData* in_data,
                     PF_EffectWorld* input, PF_EffectWorld* output, const PF_Point& origin,
                     warp_context& frame) {
  return suite->iterate_origin(in_data, 0, output->height, input, &output->extent_hint, &origin,
                               &frame, kernel, output);
}

// Picks the iteration suite and kernel by the input's pixel format and runs the iteration. A
// format without a kernel is 516 and nothing is rendered.
PF_Err iterate_by_format(const AEGP_SuiteHandler& suites, PF_PixelFormat format, PF_InData* in_data,
                         PF_EffectWorld* input, PF_EffectWorld* output, const PF_Point& origin,
                         warp_context& frame) {
  switch (format) {
    case PF_PixelFormat_ARGB32:
      return iterate_frame(suites.Iterate8Suite1(), warp_pixel_8, in_data, input, output, origin,
                           frame);
    case PF_PixelFormat_ARGB64:
      return iterate_frame(suites.Iterate16Suite1(), warp_pixel_16, in_data, input, output, origin,
                           frame);
    case PF_PixelFormat_ARGB128:
      return iterate_frame(suites.IterateFloatSuite1(), warp_pixel_float, in_data, input, output,
                           origin, frame);
    default:
      return PF_Err_BAD_CALLBACK_PARAM;
  }
}

}  // namespace

PF_Err smart_pre_render(PF_InData* in_data, PF_PreRenderExtra* extra) {
  PF_RenderRequest request = extra->input->output_request;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const PF_HandleSuite2* handles = suites.HandleSuite2();

  const PF_Handle handle = handles->host_new_handle(sizeof(warp_context));
  if (handle == nullptr) return PF_Err_OUT_OF_MEMORY;
  void* memory = handles->host_lock_handle(handle);
  if (memory == nullptr) {
    // Not yet the host's: give it back here.
    handles->host_dispose_handle(handle);
    return PF_Err_OUT_OF_MEMORY;
  }
  // From here on the host owns the handle and disposes of it through delete_frame_record, also
  // when this command fails below.
  extra->output->pre_render_data = handle;
  extra->output->delete_pre_render_data_func = delete_frame_record;

  request.preserve_rgb_of_zero_alpha = true;
  PF_CheckoutResult checkout = {};
  const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, param_input, 0, &request,
                                               in_data->current_time, in_data->time_step,
                                               in_data->time_scale, &checkout);
  if (err != PF_Err_NONE) return err;

  warp_context* frame = static_cast<warp_context*>(memory);
  std::memset(frame, 0, sizeof *frame);
  frame->width = extent(checkout.max_result_rect.left, checkout.max_result_rect.right);
  frame->height = extent(checkout.max_result_rect.top, checkout.max_result_rect.bottom);

  unite(checkout.result_rect, extra->output->result_rect);
  unite(checkout.max_result_rect, extra->output->max_result_rect);
  return PF_Err_NONE;
}

PF_Err smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const record_lock lock(suites.HandleSuite2(),
                         static_cast<PF_Handle>(extra->input->pre_render_data));
  if (lock.record() == nullptr) return PF_Err_OUT_OF_MEMORY;
  warp_context& frame = *lock.record();

  render_params checked_out(in_data);
  PF_Err err = checked_out.checkout_fixed();
  if (err == PF_Err_NONE) store_view(checked_out, frame);

  frame_model model(frame);
  err = feed_model(checked_out, *model, err);

  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  if (err == PF_Err_NONE) err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 0, &input);
  if (err == PF_Err_NONE) err = extra->cb->checkout_output(in_data->effect_ref, &output);

  // Without an output there is nothing to render, and without an input nothing to sample.
  if (err == PF_Err_NONE && output != nullptr && input != nullptr) {
    PF_WorldSuite2* worlds = nullptr;
    err = AEFX_AcquireSuite(in_data, out_data, kPFWorldSuite, kPFWorldSuiteVersion2, kLoadSuiteMsg,
                            reinterpret_cast<void**>(&worlds));
    const bool world_suite_acquired = err == PF_Err_NONE;

    store_input(in_data, input, frame);

    PF_PixelFormat format = PF_PixelFormat_INVALID;
    if (err == PF_Err_NONE) err = worlds->PF_GetPixelFormat(input, &format);
    if (err == PF_Err_NONE) {
      // The origin is the host's, cut to a signed 16-bit value.
      const PF_Point origin = {static_cast<A_short>(in_data->output_origin_x),
                               static_cast<A_short>(in_data->output_origin_y)};
      // An iteration suite the cache cannot obtain is raised; it is caught here so that the
      // world suite, which the cache does not hold, is still released below.
      try {
        err = iterate_by_format(suites, format, in_data, input, output, origin, frame);
      } catch (const PF_Err& raised) {
        err = raised;
      }
    }

    if (world_suite_acquired) {
      const PF_Err release_err = AEFX_ReleaseSuite(in_data, out_data, kPFWorldSuite,
                                                   kPFWorldSuiteVersion2, kReleaseSuiteMsg);
      if (err == PF_Err_NONE) err = release_err;
    }
  }

  return end_render(model, checked_out, err);
}
