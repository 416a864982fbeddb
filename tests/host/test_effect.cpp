// A small effect module that drives the host through every service the real effect uses, with
// behaviours chosen by its parameters so that host tests can see each path:
//   1 "Shift X", 2 "Shift Y": fixed sliders, the sample offset in pixels (16.16);
//   3 "Centre": a point (default 50 %, 25 % of the layer), only checked out;
//   4 "Behaviour": popup "Sample|Leak|Fail".
// Sample: output pixel (x, y) is the subpixel sample of the input at (x + shift x, y + shift y)
//   layer pixels, the sampling suite acquired and released for every pixel.
// Leak: as Sample, but "Behaviour" is never checked in, one world suite is never released and the
//   pre-render registers no disposal function.
// Fail: the pixel function returns PF_Interrupt_CANCEL at layer pixel (1, 1).
// Frame setup makes the plain output 2 pixels larger than the layer on every side, origin (2, 2).
// Completely general runs the host test's callback (extra) inside the command.
#include <cstring>

#include "host_api/ae_effect.h"
#include "host_api/ae_effect_suites.h"
#include "host_api/ae_smart_render.h"
#include "host_api/sp_basic_suite.h"
#include "host_api/suite_handler.h"
#include "tests/host/test_effect_protocol.h"

namespace {

// Set by global setup and used by kernel and dispose_frame_data, which receive no PF_InData to
// take it from. Global setup therefore has to come before any render or disposal; neither function
// checks it for null.
SPBasicSuite* g_basic = nullptr;
// Global setups and setdowns this loaded module has had.
int g_global_setups = 0;
int g_global_setdowns = 0;

// Parameters get their index from the order in which params_setup adds them, after the layer at 0.
// These values serve as checkout indices, so reordering the calls means reordering them too.
// kNumParams includes the layer.
enum { kShiftX = 1, kShiftY = 2, kCentre = 3, kBehaviour = 4, kNumParams = 5 };
// Values of the popup, which count from 1 in the order of "Sample|Leak|Fail".
enum { kSample = 1, kLeak = 2, kFail = 3 };

// Written straight into the memory of a host handle in the pre-render, so it has to stay plain
// data that needs no constructor or destructor.
struct FrameData {
  A_long width, height;
};

// Filled once per render on the caller's stack and passed to each kernel call. The kernel only
// reads it, so calls do not depend on one another. Both renders zero it first, which leaves the
// origin at (0, 0) on the smart path.
struct Refcon {
  PF_SampPB samp;
  PF_Fixed shift_x, shift_y;
  A_long behaviour;
  A_long origin_x, origin_y;  // plain path: the layer's place in the output
};

// Maps a pixel type to its sampling suite's name and function, so that kernel is written once for
// all depths. The general template has no body: any other pixel type fails to compile.
template <class P>
struct SamplingOf;
template <>
struct SamplingOf<PF_Pixel8> {
  static constexpr const char* kName = kPFSampling8Suite;
  // The cast cannot check its argument, so suite must have been acquired under this same
  // specialization's kName.
  static PF_Err sample(const void* suite, PF_Fixed x, PF_Fixed y, const PF_SampPB* pb,
                       PF_Pixel8* out) {
    return static_cast<const PF_Sampling8Suite1*>(suite)->subpixel_sample(nullptr, x, y, pb, out);
  }
};
template <>
struct SamplingOf<PF_Pixel16> {
  static constexpr const char* kName = kPFSampling16Suite;
  static PF_Err sample(const void* suite, PF_Fixed x, PF_Fixed y, const PF_SampPB* pb,
                       PF_Pixel16* out) {
    return static_cast<const PF_Sampling16Suite1*>(suite)->subpixel_sample16(nullptr, x, y, pb,
                                                                             out);
  }
};
template <>
struct SamplingOf<PF_PixelFloat> {
  static constexpr const char* kName = kPFSamplingFloatSuite;
  static PF_Err sample(const void* suite, PF_Fixed x, PF_Fixed y, const PF_SampPB* pb,
                       PF_PixelFloat* out) {
    return static_cast<const PF_SamplingFloatSuite1*>(suite)->subpixel_sample_float(nullptr, x, y,
                                                                                    pb, out);
  }
};

template <class P>
PF_Err kernel(void* refcon, A_long x, A_long y, P*, P* out) {
  const Refcon* r = static_cast<const Refcon*>(refcon);
  // From output to layer coordinates. With the plain path's origin of (2, 2), output pixel (3, 3)
  // is layer pixel (1, 1), and output pixel (0, 0) asks for (-2, -2), outside the layer.
  const A_long lx = x - r->origin_x, ly = y - r->origin_y;
  // Tested before the suite is acquired, so a cancelled frame leaves no acquisition open.
  if (r->behaviour == kFail && lx == 1 && ly == 1) return PF_Interrupt_CANCEL;
  const void* suite = nullptr;
  if (g_basic->AcquireSuite(SamplingOf<P>::kName, 1, &suite) != kSPNoError || suite == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  // Moves the whole pixel into 16.16 before adding the shift: lx = 1 and a shift of half a pixel
  // give 65536 + 32768 = 98304, that is 1.5. The format leaves whole pixels up to 32767.
  const PF_Err err =
      SamplingOf<P>::sample(suite, lx * 65536 + r->shift_x, ly * 65536 + r->shift_y, &r->samp, out);
  // Released before the sample's error is returned, so a failed sample stays balanced too.
  g_basic->ReleaseSuite(SamplingOf<P>::kName, 1);
  return err;
}

// Called by the host with the value of pre_render_data, which is the handle itself and not its
// locked memory. It has to acquire the handle suite on its own; if that fails, the handle stays
// live.
void dispose_frame_data(void* data) {
  const void* suite = nullptr;
  if (g_basic->AcquireSuite(kPFHandleSuite, 2, &suite) != kSPNoError) return;
  static_cast<const PF_HandleSuite2*>(suite)->host_dispose_handle(static_cast<PF_Handle>(data));
  g_basic->ReleaseSuite(kPFHandleSuite, 2);
}

PF_Err add_slider(PF_InData* in, int id, const char* name) {
  PF_ParamDef def;
  // Zeroes the fields not set below, so the slider's value and default are 0, meaning no shift.
  std::memset(&def, 0, sizeof def);
  def.param_type = PF_Param_FIX_SLIDER;
  def.uu.id = id;
  in->utils->ansi.strcpy(def.name, name);
  def.u.fd.valid_min = def.u.fd.slider_min = -100 * 65536;
  def.u.fd.valid_max = def.u.fd.slider_max = 100 * 65536;
  // Index -1 appends, so the order of the calls in params_setup decides the parameter's index.
  return in->inter.add_param(in->effect_ref, -1, &def);
}

PF_Err params_setup(PF_InData* in, PF_OutData* out) {
  PF_Err err = add_slider(in, kShiftX, "Shift X");
  // Each step runs only if the previous one succeeded, so the first error is the one returned and
  // later parameters are never added.
  if (!err) err = add_slider(in, kShiftY, "Shift Y");
  PF_ParamDef def;
  if (!err) {
    std::memset(&def, 0, sizeof def);
    def.param_type = PF_Param_POINT;
    def.uu.id = kCentre;
    in->utils->ansi.strcpy(def.name, "Centre");
    // Percentages of the layer in 16.16. The host turns them into pixels when it hands out the
    // value.
    def.u.td.x_value = def.u.td.x_dephault = 50 * 65536;
    def.u.td.y_value = def.u.td.y_dephault = 25 * 65536;
    err = in->inter.add_param(in->effect_ref, -1, &def);
  }
  if (!err) {
    std::memset(&def, 0, sizeof def);
    def.param_type = PF_Param_POPUP;
    def.uu.id = kBehaviour;
    in->utils->ansi.strcpy(def.name, "Behaviour");
    def.u.pd.num_choices = 3;
    def.u.pd.dephault = def.u.pd.value = kSample;
    def.u.pd.u.namesptr = "Sample|Leak|Fail";
    err = in->inter.add_param(in->effect_ref, -1, &def);
  }
  // Reported only after all four were added; after a failure the field is left alone.
  if (!err) out->num_params = kNumParams;
  return err;
}

// Checks out the parameters into *r; all are checked in again except, with Leak, "Behaviour".
PF_Err read_params(PF_InData* in, Refcon* r) {
  PF_ParamDef p[kNumParams];
  PF_Err err = PF_Err_NONE;
  int checked_out = 0;
  // The step expression also runs after a failed checkout, so that one is counted as well. If i =
  // 2 fails, checked_out ends at 2 and both are checked in, which the host expects even of a
  // failed checkout.
  for (int i = 1; i < kNumParams && !err; ++i, ++checked_out)
    err = in->inter.checkout_param(in->effect_ref, i, in->current_time, in->time_step,
                                   in->time_scale, &p[i]);
  if (!err) {
    r->shift_x = p[kShiftX].u.fd.value;
    r->shift_y = p[kShiftY].u.fd.value;
    r->behaviour = p[kBehaviour].u.pd.value;
  }
  // err is tested first because r->behaviour is set only on success. On an error everything is
  // checked in, whatever the popup says.
  for (int i = 1; i <= checked_out; ++i)
    if (err || i != kBehaviour || r->behaviour != kLeak)
      in->inter.checkin_param(in->effect_ref, &p[i]);
  return err;
}

PF_Err smart_pre_render(PF_InData* in, PF_PreRenderExtra* extra) {
  AEGP_SuiteHandler suites(in->pica_basicP);
  PF_Handle h = suites.HandleSuite2()->host_new_handle(sizeof(FrameData));
  if (h == nullptr) return PF_Err_OUT_OF_MEMORY;
  FrameData* data = static_cast<FrameData*>(suites.HandleSuite2()->host_lock_handle(h));
  // Stores the handle and not the pointer to its memory, since dispose_frame_data casts this value
  // back to PF_Handle.
  extra->output->pre_render_data = h;
  PF_ParamDef behaviour;
  PF_Err err = in->inter.checkout_param(in->effect_ref, kBehaviour, in->current_time, in->time_step,
                                        in->time_scale, &behaviour);
  // The value counts only if the checkout succeeded, and it is read before the check-in that
  // follows on either path.
  const bool leak = !err && behaviour.u.pd.value == kLeak;
  in->inter.checkin_param(in->effect_ref, &behaviour);
  if (err) return err;
  // Without this function the host has nothing to call for the handle, which then stays live: that
  // is the leak the tests look for.
  if (!leak) extra->output->delete_pre_render_data_func = dispose_frame_data;
  PF_RenderRequest req = extra->input->output_request;
  PF_CheckoutResult result;
  // The first 0 is the layer parameter, the second the checkout's id. smart_render must use the
  // same id to get the pixels.
  err = extra->cb->checkout_layer(in->effect_ref, 0, 0, &req, in->current_time, in->time_step,
                                  in->time_scale, &result);
  if (err) return err;
  data->width = result.max_result_rect.right - result.max_result_rect.left;
  data->height = result.max_result_rect.bottom - result.max_result_rect.top;
  // Passes the input's rectangles on unchanged, so unlike frame_setup the smart path does not
  // enlarge the output.
  extra->output->result_rect = result.result_rect;
  extra->output->max_result_rect = result.max_result_rect;
  return PF_Err_NONE;
}

PF_Err smart_render(PF_InData* in, PF_OutData*, PF_SmartRenderExtra* extra) {
  AEGP_SuiteHandler suites(in->pica_basicP);
  Refcon r;
  std::memset(&r, 0, sizeof r);
  PF_Err err = read_params(in, &r);
  if (err) return err;
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  err = extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input);
  if (!err) err = extra->cb->checkout_output(in->effect_ref, &output);
  // A null output without an error ends the render as a success with nothing drawn.
  if (err || output == nullptr) return err;
  r.samp.src = input;
  const void* world_suite = nullptr;
  if (in->pica_basicP->AcquireSuite(kPFWorldSuite, 2, &world_suite) != kSPNoError)
    return PF_Err_BAD_CALLBACK_PARAM;
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  err = static_cast<const PF_WorldSuite2*>(world_suite)->PF_GetPixelFormat(input, &format);
  // Comes before the check of err, so that a format query that fails does not leave the suite
  // acquired as well. Only Leak skips it.
  if (r.behaviour != kLeak) in->pica_basicP->ReleaseSuite(kPFWorldSuite, 2);
  if (err) return err;
  const PF_Point origin{0, 0};
  // The input's format alone picks the kernel, and its pixel type is then used for the output too.
  // A format not listed here, such as one set by a test, ends in an error and no pixel is written.
  switch (format) {
    case PF_PixelFormat_ARGB32:
      return suites.Iterate8Suite1()->iterate_origin(in, 0, output->height, input,
                                                     &output->extent_hint, &origin, &r,
                                                     kernel<PF_Pixel8>, output);
    case PF_PixelFormat_ARGB64:
      return suites.Iterate16Suite1()->iterate_origin(in, 0, output->height, input,
                                                      &output->extent_hint, &origin, &r,
                                                      kernel<PF_Pixel16>, output);
    case PF_PixelFormat_ARGB128:
      return suites.IterateFloatSuite1()->iterate_origin(in, 0, output->height, input,
                                                         &output->extent_hint, &origin, &r,
                                                         kernel<PF_PixelFloat>, output);
    default:
      return PF_Err_BAD_CALLBACK_PARAM;
  }
}

PF_Err frame_setup(PF_OutData* out, PF_ParamDef* params[]) {
  // Two pixels on each side: a 640 by 480 layer gives an output of 644 by 484.
  out->width = params[0]->u.ld.width + 4;
  out->height = params[0]->u.ld.height + 4;
  out->origin.h = 2;
  out->origin.v = 2;
  return PF_Err_NONE;
}

PF_Err render(PF_InData* in, PF_ParamDef* params[], PF_LayerDef* output) {
  Refcon r;
  std::memset(&r, 0, sizeof r);
  PF_Err err = read_params(in, &r);
  if (err) return err;
  r.samp.src = &params[0]->u.ld;
  // The origin that frame_setup asked for comes back through the host here. Without subtracting it
  // in kernel, the picture would be moved by two pixels.
  r.origin_x = in->output_origin_x;
  r.origin_y = in->output_origin_y;
  AEGP_SuiteHandler suites(in->pica_basicP);
  return suites.Iterate8Suite1()->iterate(in, 0, output->height, &params[0]->u.ld,
                                          &output->extent_hint, &r, kernel<PF_Pixel8>, output);
}

}  // namespace

extern "C" DllExport PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in, PF_OutData* out,
                                           PF_ParamDef* params[], PF_LayerDef* output,
                                           void* extra) {
  try {
    switch (cmd) {
      case PF_Cmd_GLOBAL_SETUP:
        ++g_global_setups;
        // Kept beyond this call for the functions that get no PF_InData.
        g_basic = in->pica_basicP;
        out->my_version = test_effect::kVersion;
        out->out_flags = test_effect::kOutFlags;
        out->out_flags2 = test_effect::kOutFlags2;
        return PF_Err_NONE;
      case PF_Cmd_GLOBAL_SETDOWN:
        ++g_global_setdowns;
        return PF_Err_NONE;
      case PF_Cmd_PARAMS_SETUP:
        return params_setup(in, out);
      case PF_Cmd_FRAME_SETUP:
        return frame_setup(out, params);
      case PF_Cmd_RENDER:
        return render(in, params, output);
      case PF_Cmd_SMART_PRE_RENDER:
        return smart_pre_render(in, static_cast<PF_PreRenderExtra*>(extra));
      case PF_Cmd_SMART_RENDER:
        return smart_render(in, out, static_cast<PF_SmartRenderExtra*>(extra));
      case PF_Cmd_COMPLETELY_GENERAL: {
        // For this command extra is a test's function with its user pointer. What it returns
        // becomes the command's result, and an exception other than a PF_Err passes through to the
        // host.
        const test_effect::Call* call = static_cast<const test_effect::Call*>(extra);
        return call->fn(call->user, in, out, params);
      }
      default:
        return PF_Err_NONE;
    }
  } catch (const PF_Err& err) {
    // A PF_Err thrown inside a command becomes its return value, so handlers may give up from any
    // depth.
    return err;
  }
}

// For the host's tests: the global setups (0) or setdowns (1) the loaded module has had.
extern "C" DllExport int TestEffectGlobalCommands(int setdowns) {
  return setdowns != 0 ? g_global_setdowns : g_global_setups;
}
