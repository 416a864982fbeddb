// What the plain render and the smart render share: the effect parameters of one frame, checked
// out and always checked in again, the frame's model plug-in in a scoped owner, and the feeding of
// that model from the parameters.
#pragma once

#include <cmath>
#include <memory>

#include "effect/effect.h"
#include "lens_model/brax_types.h"
#include "lens_model/lens_settings.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"
#include "warp/warp_context.h"

// The effect's parameters are the lens settings' fields, in their order.
static_assert(brax::effect_index(brax::lens_field::focal_length) == param_focal_length &&
                  brax::effect_index(brax::lens_field::filmback_width) == param_filmback_width &&
                  brax::effect_index(brax::lens_field::filmback_height) == param_filmback_height &&
                  brax::effect_index(brax::lens_field::fov_min) == param_fov_min &&
                  brax::effect_index(brax::lens_field::fov_max) == param_fov_max &&
                  brax::effect_index(brax::lens_field::lens_center_offset_x) ==
                      param_lens_center_offset_x &&
                  brax::effect_index(brax::lens_field::lens_center_offset_y) ==
                      param_lens_center_offset_y &&
                  brax::effect_index(brax::lens_field::pixel_aspect) == param_pixel_aspect &&
                  brax::effect_index(brax::lens_field::distortion_mode) == param_distortion_mode &&
                  brax::effect_index(brax::first_coefficient) == param_first_model,
              "effect parameter indices follow brax::lens_field");

// Effect parameters 1 to 9, and one record that the model coefficients are checked out into in
// turn. The host must see a checkin for every checkout, also for a failed one, or it leaks: every
// record whose checkout was attempted is checked in by checkin_all, or by the destructor when a
// raised error skips it.
class render_params {
 public:
  explicit render_params(PF_InData* in_data) : in_data_(in_data) {}
  ~render_params() { checkin_all(); }
  render_params(const render_params&) = delete;
  render_params& operator=(const render_params&) = delete;

  // Checks out parameters 1 to 9 in index order at the input record's time; the first failure
  // stops the checkouts and is returned.
  PF_Err checkout_fixed() {
    for (int index = param_focal_length; index <= param_distortion_mode; ++index) {
      const PF_Err err = checkout(index, fixed_[index - 1], fixed_out_[index - 1]);
      if (err != PF_Err_NONE) return err;
    }
    return PF_Err_NONE;
  }

  // Raw 16.16 value of fixed slider `index`, x and y of point `index`, the popup's 1-based choice.
  PF_Fixed slider(int index) const { return fixed_[index - 1].u.fd.value; }
  const PF_PointDef& point(int index) const { return fixed_[index - 1].u.td; }
  A_long popup(int index) const { return fixed_[index - 1].u.pd.value; }

  // Checks out model parameter `index` into the coefficient record, gives its slider value and
  // checks it in again at once, so the one record serves every coefficient.
  PF_Err read_coefficient(int index, PF_Fixed& value) {
    PF_Err err = checkout(index, coefficient_, coefficient_out_);
    if (err == PF_Err_NONE) value = coefficient_.u.fd.value;
    const PF_Err checkin_err = checkin(coefficient_, coefficient_out_);
    if (err == PF_Err_NONE) err = checkin_err;
    return err;
  }

  // Checks in every record still out; the first checkin error, if any.
  PF_Err checkin_all() {
    PF_Err first = checkin(coefficient_, coefficient_out_);
    for (int k = 0; k < kFixedCount; ++k) {
      const PF_Err err = checkin(fixed_[k], fixed_out_[k]);
      if (first == PF_Err_NONE) first = err;
    }
    return first;
  }

 private:
  static constexpr int kFixedCount = param_distortion_mode;

  PF_Err checkout(int index, PF_ParamDef& record, bool& out) {
    out = true;
    return in_data_->inter.checkout_param(in_data_->effect_ref, index, in_data_->current_time,
                                          in_data_->time_step, in_data_->time_scale, &record);
  }
  PF_Err checkin(PF_ParamDef& record, bool& out) {
    if (!out) return PF_Err_NONE;
    out = false;
    return in_data_->inter.checkin_param(in_data_->effect_ref, &record);
  }

  PF_InData* in_data_;
  PF_ParamDef fixed_[kFixedCount] = {};
  bool fixed_out_[kFixedCount] = {};
  PF_ParamDef coefficient_ = {};
  bool coefficient_out_ = false;
};

// The frame's classic model plug-in, owned for the span of one render. It is destroyed, and the
// record's pointer to it cleared, on every way out of the render, a raised error included, so that
// the record never points at a destroyed model.
class frame_model {
 public:
  explicit frame_model(warp_context& frame)
      : frame_(frame), model_(new vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>) {
    frame_.model = model_.get();
  }
  ~frame_model() { destroy(); }
  frame_model(const frame_model&) = delete;
  frame_model& operator=(const frame_model&) = delete;

  vorx_ld_plugin& operator*() const { return *model_; }
  void destroy() {
    model_.reset();
    frame_.model = nullptr;
  }

 private:
  warp_context& frame_;
  std::unique_ptr<vorx_ld_plugin> model_;
};

// What the kernels read of the render command itself: its input record, by value, and the input
// world the sampler reads from.
inline void store_input(PF_InData* in_data, PF_EffectWorld* input, warp_context& frame) {
  frame.effect_ref = in_data->effect_ref;
  frame.samp_pb.src = input;
  frame.in_data_copy = *in_data;
}

// "Distortion Mode" and the field-of-view rectangle, rounded to single precision.
inline void store_view(const render_params& params, warp_context& frame) {
  frame.distortion_mode = params.popup(param_distortion_mode);
  frame.fov_min_x = static_cast<float>(brax::fixed_to_double(params.point(param_fov_min).x_value));
  frame.fov_min_y = static_cast<float>(brax::fixed_to_double(params.point(param_fov_min).y_value));
  frame.fov_max_x = static_cast<float>(brax::fixed_to_double(params.point(param_fov_max).x_value));
  frame.fov_max_y = static_cast<float>(brax::fixed_to_double(params.point(param_fov_max).y_value));
}

// Lens data, then one coefficient per model parameter (effect parameter 10 + i), then
// initialize_parameters. The setters' results are not looked at: the classic model refuses the
// focus distance, and every identifier it enumerates is its own. `err` is the render's result so
// far; after a failed checkout no further parameter is checked out or passed on. Returns the
// result.
inline PF_Err feed_model(render_params& params, vorx_ld_plugin& model, PF_Err err) {
  if (err == PF_Err_NONE) {
    // The sliders hold the lens data in the settings' units; set_lens_data converts to the model's.
    brax::lens_settings lens;
    for (brax::lens_field f : brax::lens_data_fields)
      *brax::number_of(lens, f) = brax::fixed_to_double(params.slider(brax::effect_index(f)));
    brax::set_render_lens_data(model, lens);
  }

  brax::for_each_parameter(model, [&](int i, const char* identifier, int type) {
    if (err != PF_Err_NONE) return;
    PF_Fixed value = 0;
    err = params.read_coefficient(param_first_model + i, value);
    if (err != PF_Err_NONE) return;
    brax::set_slider_parameter(model, identifier, type, brax::fixed_to_double(value));
  });
  model.initialize_parameters();
  return err;
}

// A render's normal end: the model goes, then every record still out is checked in. The render's
// own error wins over a checkin error.
inline PF_Err end_render(frame_model& model, render_params& params, PF_Err err) {
  model.destroy();
  const PF_Err checkin_err = params.checkin_all();
  return err != PF_Err_NONE ? err : checkin_err;
}
