// The per-pixel warp kernels: for one output pixel, the position in the input layer that the lens
// model maps it to, sampled there by the host's sub-pixel sampler.
//
// The three kernels have the shape of the host's pixel functions and take the frame's warp_context
// as their refcon. They never throw: a suite the host refuses comes back as the kernel's result,
// which ends the host's iteration and becomes the render's result.
#pragma once

#include <cstdint>

#include "host_api/ae_effect.h"
#include "warp/sample_position.h"
#include "warp/warp_context.h"

// The kernels. `in` is not read; `out` goes to the sampler, which alone writes it.
// warp_pixel_8 takes the sampling suite through global_basic_suite and returns 512 while there is
// none; the 16-bit and float kernels take it through the pica_basicP of the record's in_data_copy
// and return 516 without one.
PF_Err warp_pixel_8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
PF_Err warp_pixel_16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err warp_pixel_float(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out);
