// The callbacks an effect instance hands the effect: in_data's interaction callbacks and the smart
// render's callbacks. They find the instance through their effect_ref.
#pragma once

#include "host_api/ae_effect.h"
#include "host_api/ae_smart_render.h"

namespace ldw_host {

// checkout_param, checkin_param, add_param, abort and progress into in->inter.
void set_interaction_callbacks(PF_InData* in);

// checkout_layer, for the pre-render.
PF_PreRenderCallbacks pre_render_callbacks();
// checkout_layer_pixels, checkin_layer_pixels, checkout_output, for the smart render.
PF_SmartRenderCallbacks smart_render_callbacks();

}  // namespace ldw_host
