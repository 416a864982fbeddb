// The per-pixel warp kernels: for one output pixel, the position in the input layer that the lens
// model maps it to, sampled there by the host's sub-pixel sampler.
//
// The three kernels have the shape of the host's pixel functions and take the frame's warp_context
// as their refcon. They never throw: a suite the host refuses comes back as the kernel's result,
// which ends the host's iteration and becomes the render's result.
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

// The kernels. `in` is not read; `out` goes to the sampler, which alone writes it.
// warp_pixel_8 takes the sampling suite through global_basic_suite and returns 512 while there is
// none; the 16-bit and float kernels take it through the pica_basicP of the record's in_data_copy
// and return 516 without one.
PF_Err warp_pixel_8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
PF_Err warp_pixel_16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err warp_pixel_float(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out);
