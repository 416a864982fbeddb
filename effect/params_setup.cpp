// Parameter setup: the nine fixed parameters from a table, then one slider per model parameter,
// enumerated from a model plug-in that lives only for this command.
#include "effect/params_setup.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "lens_model/brax_types.h"
#include "lens_model/lens_settings.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"

namespace {

constexpr PF_Fixed fix(A_long whole) {
  return static_cast<PF_Fixed>(whole * PF_FIXED_ONE);
}

// One parameter as the host is told of it: a row of the fixed-parameter table, or a model slider.
// Only the fields of the row's host type are read.
struct param_row {
  PF_ParamIndex index;
  PF_ParamType type;
  const char* name;
  PF_ParamFlags flags;
  // PF_Param_FIX_SLIDER
  PF_Fixed valid_min, valid_max, slider_min, slider_max, dephault;
  A_short precision;
  // PF_Param_POINT: defaults in percent of the layer's size
  PF_Fixed x_percent, y_percent;
  // PF_Param_POPUP
  A_short num_choices, choice_default;
  const char* choices;
};

constexpr param_row make_row(PF_ParamIndex index, PF_ParamType type, const char* name) {
  param_row p{};
  p.index = index;
  p.type = type;
  p.name = name;
  return p;
}

// A slider that accepts [valid_min, valid_max] and shows [slider_min, slider_max].
constexpr param_row slider(PF_ParamIndex index, const char* name, PF_Fixed valid_min,
                           PF_Fixed valid_max, PF_Fixed slider_min, PF_Fixed slider_max,
                           PF_Fixed dephault, A_short precision) {
  param_row p = make_row(index, PF_Param_FIX_SLIDER, name);
  p.valid_min = valid_min;
  p.valid_max = valid_max;
  p.slider_min = slider_min;
  p.slider_max = slider_max;
  p.dephault = dephault;
  p.precision = precision;
  return p;
}

// The fixed sliders span their whole valid range, shown with 10 decimals.
constexpr param_row slider(PF_ParamIndex index, const char* name, PF_Fixed valid_min,
                           PF_Fixed valid_max, PF_Fixed dephault) {
  return slider(index, name, valid_min, valid_max, valid_min, valid_max, dephault, 10);
}

constexpr param_row point(PF_ParamIndex index, const char* name, PF_Fixed x_percent,
                          PF_Fixed y_percent) {
  param_row p = make_row(index, PF_Param_POINT, name);
  p.x_percent = x_percent;
  p.y_percent = y_percent;
  return p;
}

constexpr param_row popup(PF_ParamIndex index, const char* name, PF_ParamFlags flags,
                          A_short num_choices, A_short choice_default, const char* choices) {
  param_row p = make_row(index, PF_Param_POPUP, name);
  p.flags = flags;
  p.num_choices = num_choices;
  p.choice_default = choice_default;
  p.choices = choices;
  return p;
}

// Names and defaults are the lens settings' (lens_model/lens_settings.h).
constexpr const char* name_of(brax::lens_field f) {
  return brax::effect_name(f);
}
using field = brax::lens_field;

constexpr param_row kFixedParams[] = {
    slider(param_focal_length, name_of(field::focal_length), 0, fix(1000),
           brax::default_focal_length_raw),
    slider(param_filmback_width, name_of(field::filmback_width), 0, fix(500),
           brax::default_filmback_raw),
    slider(param_filmback_height, name_of(field::filmback_height), 0, fix(500),
           brax::default_filmback_raw),
    point(param_fov_min, name_of(field::fov_min), 0, 0),
    point(param_fov_max, name_of(field::fov_max), fix(100), fix(100)),
    slider(param_lens_center_offset_x, name_of(field::lens_center_offset_x), fix(-500), fix(500),
           0),
    slider(param_lens_center_offset_y, name_of(field::lens_center_offset_y), fix(-500), fix(500),
           0),
    slider(param_pixel_aspect, name_of(field::pixel_aspect), 0, fix(10),
           brax::default_pixel_aspect_raw),
    // The direction of the warp cannot be animated.
    popup(param_distortion_mode, name_of(field::distortion_mode),
          PF_ParamFlag_CANNOT_TIME_VARY | PF_ParamFlag_CANNOT_INTERP, 2, mode_remove_distortion,
          "Apply Distortion|Remove Distortion"),
};
static_assert(static_cast<int>(brax::distortion_mode::apply) == mode_apply_distortion &&
                  static_cast<int>(brax::distortion_mode::remove) == mode_remove_distortion,
              "the popup's choices are the settings' modes");
static_assert(sizeof(kFixedParams) / sizeof(kFixedParams[0]) == param_first_model - 1,
              "one row per fixed parameter, input layer excluded");

// Model sliders accept -10..10 but the slider itself starts at 0.
constexpr PF_Fixed kModelValidMin = fix(-10);
constexpr PF_Fixed kModelValidMax = fix(10);
constexpr PF_Fixed kModelSliderMin = 0;
constexpr PF_Fixed kModelSliderMax = fix(10);

// The name field holds PF_MAX_EFFECT_PARAM_NAME_LEN characters and the terminator; a longer text is
// cut there before the host's strcpy sees it.
void copy_name(PF_InData* in_data, const char* text, PF_ParamDef& def) {
  char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1] = {};
  std::size_t length = 0;
  while (length < PF_MAX_EFFECT_PARAM_NAME_LEN && text[length] != '\0')
    ++length;
  std::memcpy(name, text, length);
  in_data->utils->ansi.strcpy(def.name, name);
}

void fill(PF_InData* in_data, const param_row& row, PF_ParamDef& def) {
  def.param_type = row.type;
  copy_name(in_data, row.name, def);
  def.flags = row.flags;
  switch (row.type) {
    case PF_Param_FIX_SLIDER: {
      PF_FixedSliderDef& fd = def.u.fd;
      fd.value = fd.dephault = row.dephault;
      fd.valid_min = row.valid_min;
      fd.valid_max = row.valid_max;
      fd.slider_min = row.slider_min;
      fd.slider_max = row.slider_max;
      fd.precision = row.precision;
      break;
    }
    case PF_Param_POINT: {
      PF_PointDef& td = def.u.td;
      td.x_value = td.x_dephault = row.x_percent;
      td.y_value = td.y_dephault = row.y_percent;
      td.restrict_bounds = 0;
      break;
    }
    case PF_Param_POPUP: {
      PF_PopupDef& pd = def.u.pd;
      pd.num_choices = row.num_choices;
      pd.value = pd.dephault = row.choice_default;
      pd.u.namesptr = row.choices;
      break;
    }
  }
  def.uu.id = row.index;
}

// Tells the host of one parameter; add_param's result.
PF_Err add(PF_InData* in_data, const param_row& row) {
  PF_ParamDef def;
  std::memset(&def, 0, sizeof def);
  fill(in_data, row, def);
  return in_data->inter.add_param(in_data->effect_ref, -1, &def);
}

// v * 65536 cut toward zero, as 16.16. A default that 16.16 cannot hold saturates (NaN gives 0)
// instead of being converted with undefined behaviour.
PF_Fixed fixed_from_double(double v) {
  const double raw = std::trunc(v * 65536.0);
  if (!(raw == raw)) return 0;
  if (raw >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (raw <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<PF_Fixed>(raw);
}

PF_Err add_model_slider(PF_InData* in_data, vorx_ld_plugin& model, int k) {
  // The model copies its identifier unchecked into the buffer; callers pass 1,000 bytes.
  char identifier[1000] = {};
  model.get_parameter_name(k, identifier);
  int type = 0;
  model.get_parameter_type(identifier, type);

  PF_Fixed dephault = 0;
  A_short precision = 10;
  if (type == param_type_int) {
    int i = 0;
    model.get_parameter_default_value(identifier, i);
    dephault = fixed_from_double(static_cast<double>(i));
    precision = 0;
  } else {
    // param_type_double and param_type_coefficient carry a double. A type without a slider form
    // still gets a slider (default 0), so that every model parameter keeps ID = index and the
    // render paths check out the index they expect.
    double d = 0.0;
    if (type == param_type_double || type == param_type_coefficient)
      model.get_parameter_default_value(identifier, d);
    dephault = fixed_from_double(d);
  }
  return add(in_data, slider(param_first_model + k, identifier, kModelValidMin, kModelValidMax,
                             kModelSliderMin, kModelSliderMax, dephault, precision));
}

}  // namespace

PF_Err add_model_sliders(PF_InData* in_data, vorx_ld_plugin& model, int& n) {
  n = 0;
  model.get_num_parameters(n);
  for (int k = 0; k < n; ++k) {
    if (PF_Err err = add_model_slider(in_data, model, k)) return err;
  }
  return PF_Err_NONE;
}

PF_Err params_setup(PF_InData* in_data, PF_OutData* out_data) {
  if (in_data->utils == nullptr || in_data->utils->ansi.strcpy == nullptr ||
      in_data->inter.add_param == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;

  for (const param_row& row : kFixedParams) {
    if (PF_Err err = add(in_data, row)) return err;
  }

  // Only to enumerate the model's parameters; the unique_ptr destroys it on every way out.
  std::unique_ptr<vorx_ld_plugin> model(new vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>);
  int n = 0;
  if (PF_Err err = add_model_sliders(in_data, *model, n)) return err;
  out_data->num_params = param_first_model + n;
  return PF_Err_NONE;
}
