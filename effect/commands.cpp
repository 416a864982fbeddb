// The four small commands: about, global setup, frame setup and completely general.
#include <cstdio>

#include "effect/effect.h"
#include "effect/effect_identity.h"
#include "host_api/suite_handler.h"

namespace {

constexpr char kCopyright[] = "Copyright 2026 the lens toolkit developers.";

// The output buffer is the input grown by 2 pixels on every side.
constexpr A_long kBorder = 2;

}  // namespace

PF_Err about(PF_InData* in_data, PF_OutData* out_data) {
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  // The host shows this text in a dialog; its line break is a carriage return.
  suites.ANSICallbacksSuite1()->sprintf(
      out_data->return_msg, "%s, v%d.%d\r%s", effect_identity::kName,
      static_cast<int>(effect_identity::kMajorVersion),
      static_cast<int>(effect_identity::kMinorVersion), kCopyright);
  return PF_Err_NONE;
}

PF_Err global_setup(PF_InData* in_data, PF_OutData* out_data) {
  out_data->my_version = effect_identity::kVersion;
  out_data->out_flags = effect_identity::kOutFlags;
  global_basic_suite = in_data->pica_basicP;
  out_data->out_flags2 = effect_identity::kOutFlags2;
  return PF_Err_NONE;
}

PF_Err frame_setup(PF_OutData* out_data, PF_ParamDef* params[]) {
  const PF_LayerDef& input = params[param_input]->u.ld;
  out_data->width = input.width + 2 * kBorder;
  out_data->height = input.height + 2 * kBorder;
  std::printf("%i %i\n", static_cast<int>(out_data->width), static_cast<int>(out_data->height));
  out_data->origin.h = kBorder;
  out_data->origin.v = kBorder;
  return PF_Err_NONE;
}

PF_Err completely_general(PF_InData* in_data, PF_OutData* out_data, void* extra) {
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  // return_msg holds PF_MAX_EFFECT_MSG_LEN characters and the terminator: a longer text is cut
  // there. No text at all reads as an empty one.
  const char* text = extra != nullptr ? static_cast<const char*>(extra) : "";
  static_assert(PF_MAX_EFFECT_MSG_LEN == 255, "the precision below is the field's length");
  suites.ANSICallbacksSuite1()->sprintf(out_data->return_msg, "%.255s", text);
  return PF_Err_NONE;
}
