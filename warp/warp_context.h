// One frame's render state, shared by the render that fills it and the per-pixel kernels that read
// it.
//
// Written only by the render, before the host's iteration starts; during the iteration the kernels
// read it from many worker threads at once and never write it. `model` is non-null only while the
// render that created the model is running.
#pragma once

#include "host_api/ae_effect.h"
#include "host_api/ae_effect_suites.h"

class vorx_ld_plugin;

struct warp_context {
  // The host's reference to the effect instance (the kernels use the copy in in_data_copy).
  PF_ProgPtr effect_ref;
  // Handed to the sampler as is: all zero except `src`, the frame's input world.
  PF_SampPB samp_pb;
  // The render command's input record, by value. The kernels read its effect_ref, and the 16-bit
  // and float kernels its pica_basicP.
  PF_InData in_data_copy;
  // The frame's model plug-in, fed and initialized; null means the identity map.
  vorx_ld_plugin* model;
  // Size of the input in pixels; `height` is the axis of the kernels' vertical flip.
  A_long width;
  A_long height;
  // "Distortion Mode": 2 removes distortion (distort), any other value applies it (undistort).
  A_long distortion_mode;
  // "FOV Min" and "FOV Max" in layer pixels: they land on unit points (0, 0) and (1, 1).
  float fov_min_x;
  float fov_min_y;
  float fov_max_x;
  float fov_max_y;
};
