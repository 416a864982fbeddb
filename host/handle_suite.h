// "PF Handle Suite" 2 and the registry of live handles.
#pragma once

#include "host/effect_instance.h"
#include "host_api/ae_effect_suites.h"

namespace ldw_host {

extern const PF_HandleSuite2 kHandleSuite;
// Frees a handle the host took back (pre-render data without a disposal function); false when it
// is not a live handle of this host.
bool dispose_handle_if_live(PF_Handle handle);
// Handles of an instance being destroyed stay valid but count for nobody.
void forget_handles_of(EffectInstance::State* state);

}  // namespace ldw_host
