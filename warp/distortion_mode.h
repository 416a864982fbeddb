// The values of the "Distortion Mode" popup (1-based), as the renders store them in warp_context.
#pragma once

enum { mode_apply_distortion = 1, mode_remove_distortion = 2 };
