// The effect's command handlers, dispatched by EntryPointFunc, and its one piece of module state.
#pragma once

#include "host_api/ae_effect.h"
#include "host_api/ae_smart_render.h"
#include "host_api/sp_basic_suite.h"

// The host's basic suite, stored by every global setup and never cleared. Written only there,
// before any render; read by the 8-bit pixel kernel, which gets no PF_InData of its own.
extern SPBasicSuite* global_basic_suite;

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

// "Distortion Mode" choices (1-based).
enum { mode_apply_distortion = 1, mode_remove_distortion = 2 };

PF_Err about(PF_InData* in_data, PF_OutData* out_data);
PF_Err global_setup(PF_InData* in_data, PF_OutData* out_data);
PF_Err params_setup(PF_InData* in_data, PF_OutData* out_data);
PF_Err frame_setup(PF_OutData* out_data, PF_ParamDef* params[]);
PF_Err render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err completely_general(PF_InData* in_data, PF_OutData* out_data, void* extra);
PF_Err smart_pre_render(PF_InData* in_data, PF_PreRenderExtra* extra);
PF_Err smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
