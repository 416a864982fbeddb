// The module's one piece of state: the host's basic suite, kept for the 8-bit pixel kernel, which
// gets no PF_InData of its own.
#pragma once

#include "host_api/sp_basic_suite.h"

// Null when the module is loaded; stored by every global setup and never cleared. Written only
// there, before any render; read by warp_pixel_8 (and by the effect's handle disposal callback).
extern SPBasicSuite* global_basic_suite;
