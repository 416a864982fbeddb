// The effect's command handlers, dispatched by EntryPointFunc, and its parameter indices. The
// module's one piece of state, global_basic_suite, lives with the kernels that read it (warp/).
#pragma once

#include "host_api/ae_effect.h"
#include "host_api/ae_smart_render.h"
#include "host_api/sp_basic_suite.h"
#include "warp/distortion_mode.h"
#include "warp/global_basic_suite.h"

// Effect parameter indices; every parameter's ID equals its index.
enum {
  param_input = 0,
  param_focal_length = 1,
  param_filmback_width = 2,
  param_filmback_height = 3,
  param_fov_min = 4,
  param_fov_max = 5,
  param_lens_center_offset_x = 6,
  param_lens_center_offset_y = 7,
  param_pixel_aspect = 8,
  param_distortion_mode = 9,
  param_first_model = 10
};

PF_Err about(PF_InData* in_data, PF_OutData* out_data);
PF_Err global_setup(PF_InData* in_data, PF_OutData* out_data);
PF_Err params_setup(PF_InData* in_data, PF_OutData* out_data);
PF_Err frame_setup(PF_OutData* out_data, PF_ParamDef* params[]);
PF_Err render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err completely_general(PF_InData* in_data, PF_OutData* out_data, void* extra);
PF_Err smart_pre_render(PF_InData* in_data, PF_PreRenderExtra* extra);
PF_Err smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
