// The sample position of an output pixel: the arithmetic of the warp kernels, on its own so that
// tools can map pixels exactly as a render does (ldwarp map --pixels).
#pragma once

#include <cstdint>

#include "host_api/ae_effect.h"
#include "warp/warp_context.h"

// A sample position in 16.16 fixed point, in pixels of the input layer; integer (i, j) is the
// centre of pixel (i, j).
struct warp_fixed_point {
  PF_Fixed x;
  PF_Fixed y;
};

// Where a position goes that has no 16.16 value (not finite, or beyond the 32-bit range): far
// outside every layer, so the sampler returns a transparent pixel.
constexpr PF_Fixed warp_outside = INT32_MIN;

// Layer position to 16.16, rounding half away from zero: trunc(s * 65536 + (s < 0 ? -0.5 : 0.5)).
// If either coordinate has no 16.16 value, both are warp_outside.
warp_fixed_point warp_to_fixed(double layer_x, double layer_y);

// The sample position of output pixel (x, y): through the field-of-view rectangle to unit
// coordinates, through the model (if any) in the frame's direction, back to layer pixels, to 16.16.
// Pure apart from the model's own lazy state; safe to call from many threads on one context.
warp_fixed_point warp_sample_position(const warp_context& frame, A_long x, A_long y);

// The layer position, before 16.16, of any output point (x, y) of the layer, whole or not: the
// arithmetic of warp_sample_position, which gives warp_to_fixed of this at whole pixels. For
// tools that follow the frame's edge between pixels (the overscan a lens needs).
void warp_layer_position(const warp_context& frame, double x, double y, double& layer_x,
                         double& layer_y);
