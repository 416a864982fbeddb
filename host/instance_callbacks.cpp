// The callbacks of in_data and of the smart render.
#include "host/instance_callbacks.h"

#include <algorithm>
#include <cstring>

#include "host/instance_state.h"

namespace ldw_host {
namespace {

// These functions are what an effect calls back into while it handles a command. Each one that
// touches the instance casts effect_ref back to its State and refuses a null one. Parameter
// checkouts and checkins move one shared counter, while add_param fills the store that
// checkout_param reads. For a smart render, checkout_layer must come first: it records the
// checkout id that checkout_layer_pixels later looks for. The three functions at the end hand out
// the pointers.
PF_Err checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long, A_long, A_u_long,
                      PF_ParamDef* param) {
  EffectInstance::State* s = state_of(effect_ref);
  if (s == nullptr || param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Counted whatever the outcome: the effect owes a checkin for a failed checkout too.
  s->outstanding_checkouts.fetch_add(1);
  std::memset(param, 0, sizeof *param);
  // Tested before the range check, so a fault can be injected at an index that has no parameter.
  // The caller then sees a zeroed param.
  if (index == s->options.faults.fail_checkout_param_at) return s->options.faults.injected_error;
  if (index < 0 || index >= s->params.size()) return PF_Err_INVALID_INDEX;
  *param = s->params.value(index, s->layer_width, s->layer_height, s->layer);
  return PF_Err_NONE;
}

// Only the count changes; param is checked for null but neither read nor cleared.
PF_Err checkin_param(PF_ProgPtr effect_ref, PF_ParamDef* param) {
  EffectInstance::State* s = state_of(effect_ref);
  if (s == nullptr || param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  s->outstanding_checkouts.fetch_sub(1);
  return PF_Err_NONE;
}

PF_Err add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  EffectInstance::State* s = state_of(effect_ref);
  if (s == nullptr || def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const int next = s->params.size();
  // Parameters can only be appended: with 3 stored, -1 and 3 are accepted, 2 and 4 are not.
  if (index != -1 && index != next) return PF_Err_INVALID_INDEX;
  if (next == s->options.faults.fail_add_param_at) return s->options.faults.injected_error;
  return s->params.add(index, *def);
}

// Zero tells the effect to carry on, so a render is never interrupted from here.
PF_Err abort_cb(PF_ProgPtr) {
  return PF_Err_NONE;
}
PF_Err progress_cb(PF_ProgPtr, A_long, A_long) {
  return PF_Err_NONE;
}

PF_Err checkout_layer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                      const PF_RenderRequest* req, A_long, A_long, A_u_long,
                      PF_CheckoutResult* result) {
  EffectInstance::State* s = state_of(effect_ref);
  if (s == nullptr || req == nullptr || result == nullptr || s->layer == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  if (index != 0) return PF_Err_INVALID_INDEX;
  const PF_LRect bounds{0, 0, s->layer_width, s->layer_height};
  *result = PF_CheckoutResult{};
  // The request is clipped to the layer: for a 100x50 layer, {-10, 10, 40, 80} becomes {0, 10, 40,
  // 50}.
  result->result_rect =
      PF_LRect{std::max(req->rect.left, bounds.left), std::max(req->rect.top, bounds.top),
               std::min(req->rect.right, bounds.right), std::min(req->rect.bottom, bounds.bottom)};
  // A request wholly outside leaves crossed edges, such as left 120 and right 100; these become
  // one plain empty rectangle.
  if (result->result_rect.left >= result->result_rect.right ||
      result->result_rect.top >= result->result_rect.bottom)
    result->result_rect = PF_LRect{0, 0, 0, 0};
  result->max_result_rect = bounds;
  result->par = PF_RationalScale{1, 1};
  result->ref_width = s->layer_width;
  result->ref_height = s->layer_height;
  // Reached only on success, so a refused checkout leaves no id behind.
  s->checkout_ids.push_back(checkout_id);
  return PF_Err_NONE;
}

PF_Err checkout_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels) {
  EffectInstance::State* s = state_of(effect_ref);
  // Cleared before any check, so a failing call leaves no stale pointer with the effect.
  if (pixels != nullptr) *pixels = nullptr;
  if (s == nullptr || pixels == nullptr || s->layer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (std::find(s->checkout_ids.begin(), s->checkout_ids.end(), checkout_id) ==
      s->checkout_ids.end())
    return PF_Err_BAD_CALLBACK_PARAM;  // not checked out in the pre-render
  *pixels = const_cast<PF_EffectWorld*>(s->layer);
  return PF_Err_NONE;
}

// The id is not removed from checkout_ids, so the same pixels can be checked out again.
PF_Err checkin_layer_pixels(PF_ProgPtr effect_ref, A_long) {
  return state_of(effect_ref) != nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err checkout_output(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
  EffectInstance::State* s = state_of(effect_ref);
  if (output != nullptr) *output = nullptr;
  if (s == nullptr || output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *output = s->smart_output;
  return PF_Err_NONE;
}

}  // namespace

// Sets only these five pointers; effect_ref must separately hold the State they cast it to.
void set_interaction_callbacks(PF_InData* in) {
  in->inter.checkout_param = checkout_param;
  in->inter.checkin_param = checkin_param;
  in->inter.add_param = add_param;
  in->inter.abort = abort_cb;
  in->inter.progress = progress_cb;
}

PF_PreRenderCallbacks pre_render_callbacks() {
  return PF_PreRenderCallbacks{checkout_layer};
}

PF_SmartRenderCallbacks smart_render_callbacks() {
  return PF_SmartRenderCallbacks{checkout_layer_pixels, checkin_layer_pixels, checkout_output};
}

}  // namespace ldw_host
