// Parameter setup's second half, apart so that it can be driven with any model plug-in.
#pragma once

#include "effect/effect.h"
#include "lens_model/vorx_ld_plugin.h"

// Registers one fixed slider per parameter of `model` (IDs param_first_model + k) through
// add_param, and gives the model's parameter count in n. Returns the first nonzero add_param
// result, and then registers nothing further.
PF_Err add_model_sliders(PF_InData* in_data, vorx_ld_plugin& model, int& n);
