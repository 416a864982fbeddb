// A lens as named values, and its two other spellings: the model plug-in's identifiers and the
// effect's parameters (16.16 fixed point, focal length in mm). The effect, the shot library, the
// tests and the benchmarks all convert through here; nothing of a host is included.
//
//   brax::lens_settings lens;                 // the effect's defaults
//   lens.filmback_width_cm = 3.6;
//   lens.distortion = 0.1;
//   brax::set_lens(model, lens);              // identifiers, values in cm, initialize_parameters
#ifndef LENS_MODEL_LENS_SETTINGS_H
#define LENS_MODEL_LENS_SETTINGS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "lens_model/brax_types.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"

namespace brax {

// The effect's 16.16 fixed point (a signed 32-bit integer over 65536) as a double; exact.
constexpr double fixed_to_double(std::int32_t raw) {
  return static_cast<double>(raw) * (1.0 / 65536.0);
}

// `value` rounded to the nearest 1/65536, half away from zero; false, with `raw` untouched, for a
// value that 16.16 cannot hold (NaN included). value * 65536 is exact and std::round is too, so
// only the one rounding happens (adding 0.5 first would round once more: 0.5 - 2^-54 would become
// 1).
inline bool double_to_fixed(double value, std::int32_t& raw) {
  const double scaled = value * 65536.0;
  // Rounded half away from zero, exactly these open bounds stay inside int32.
  if (!(scaled < 2147483647.5 && scaled > -2147483648.5)) return false;
  raw = static_cast<std::int32_t>(std::round(scaled));
  return true;
}

// The settings of a lens in the effect's parameter order: field f is effect parameter f + 1
// (parameter 0 is the input layer), and the coefficients follow in the model's coefficient order.
enum class lens_field : int {
  focal_length,
  filmback_width,
  filmback_height,
  fov_min,
  fov_max,
  lens_center_offset_x,
  lens_center_offset_y,
  pixel_aspect,
  distortion_mode,
  distortion,
  anamorphic_squeeze,
  curvature_x,
  curvature_y,
  quartic_distortion,
};
constexpr int lens_field_count = 14;
constexpr int lens_coefficient_count = 5;
constexpr lens_field first_coefficient = lens_field::distortion;

// The fields that are one number each, as the model's lens data and coefficients.
constexpr lens_field lens_data_fields[6] = {
    lens_field::focal_length,         lens_field::filmback_width,       lens_field::filmback_height,
    lens_field::lens_center_offset_x, lens_field::lens_center_offset_y, lens_field::pixel_aspect,
};
constexpr lens_field coefficient_fields[lens_coefficient_count] = {
    lens_field::distortion,  lens_field::anamorphic_squeeze, lens_field::curvature_x,
    lens_field::curvature_y, lens_field::quartic_distortion,
};

constexpr int effect_index(lens_field f) {
  return static_cast<int>(f) + 1;
}

using classic_plugin_names = vorx_ldp_classic_zev_mixed<vec2d, mat2d>;
using builtin_names = ldp_builtin<vec2d>;

// The effect's "Distortion Mode" choices, 1-based as its popup counts them.
enum class distortion_mode : int { apply = 1, remove = 2 };

// A point of the layer in layer pixels.
struct layer_point {
  double x = 0.0;
  double y = 0.0;
};

// The effect's defaults, raw 16.16: 33 mm, a filmback of 3.14 cm cut to 16.16 (3.14 * 65536 =
// 205783.04), pixel aspect 1.
constexpr std::int32_t default_focal_length_raw = 33 * 65536;
constexpr std::int32_t default_filmback_raw = 205783;
constexpr std::int32_t default_pixel_aspect_raw = 65536;

// A lens in the effect's units: the focal length in mm, lengths in cm, the field of view in layer
// pixels. Every member starts at the effect's default; an unset field of view is the layer's own
// rectangle, whose size only the layer knows.
struct lens_settings {
  double focal_length_mm = fixed_to_double(default_focal_length_raw);
  double filmback_width_cm = fixed_to_double(default_filmback_raw);
  double filmback_height_cm = fixed_to_double(default_filmback_raw);
  std::optional<layer_point> fov_min;  // unset: the layer's top-left corner (0, 0)
  std::optional<layer_point> fov_max;  // unset: the layer's bottom-right corner (width, height)
  double lens_center_offset_x_cm = 0.0;
  double lens_center_offset_y_cm = 0.0;
  double pixel_aspect = fixed_to_double(default_pixel_aspect_raw);
  distortion_mode mode = distortion_mode::remove;
  double distortion = 0.0;
  double anamorphic_squeeze = 1.0;
  double curvature_x = 0.0;
  double curvature_y = 0.0;
  double quartic_distortion = 0.0;
};

// Each field's spellings and member, one row a field in field order: the effect's parameter name
// (the coefficient sliders carry the model's identifiers), the model's identifier (nullptr for the
// effect's own fields, field of view and mode) and the member of a one-number field (nullptr for
// the field of view and the mode).
struct lens_field_row {
  const char* effect_name;
  const char* model_identifier;
  double lens_settings::*number;
};
constexpr const char* builtin_identifier(int builtin) {
  return builtin_names::builtin_identifiers[builtin];
}
constexpr const char* coefficient_identifier(int k) {
  return classic_plugin_names::parameter_names[k];
}
constexpr lens_field_row lens_field_rows[lens_field_count] = {
    {"Focal Length mm", builtin_identifier(builtin_names::builtin_focal_length),
     &lens_settings::focal_length_mm},
    {"Filmback Width cm", builtin_identifier(builtin_names::builtin_filmback_width),
     &lens_settings::filmback_width_cm},
    {"Filmback Height cm", builtin_identifier(builtin_names::builtin_filmback_height),
     &lens_settings::filmback_height_cm},
    {"FOV Min", nullptr, nullptr},
    {"FOV Max", nullptr, nullptr},
    {"Lens Center Offset x cm", builtin_identifier(builtin_names::builtin_lens_center_offset_x),
     &lens_settings::lens_center_offset_x_cm},
    {"Lens Center Offset y cm", builtin_identifier(builtin_names::builtin_lens_center_offset_y),
     &lens_settings::lens_center_offset_y_cm},
    {"Pixel Aspect", builtin_identifier(builtin_names::builtin_pixel_aspect),
     &lens_settings::pixel_aspect},
    {"Distortion Mode", nullptr, nullptr},
    {coefficient_identifier(0), coefficient_identifier(0), &lens_settings::distortion},
    {coefficient_identifier(1), coefficient_identifier(1), &lens_settings::anamorphic_squeeze},
    {coefficient_identifier(2), coefficient_identifier(2), &lens_settings::curvature_x},
    {coefficient_identifier(3), coefficient_identifier(3), &lens_settings::curvature_y},
    {coefficient_identifier(4), coefficient_identifier(4), &lens_settings::quartic_distortion},
};
static_assert(lens_field_rows[static_cast<int>(lens_field::quartic_distortion)].number ==
                  &lens_settings::quartic_distortion,
              "one row a field, in field order");

// The model identifier of a field; nullptr for the effect's own fields (field of view, mode).
constexpr const char* model_identifier(lens_field f) {
  return lens_field_rows[static_cast<int>(f)].model_identifier;
}

// The name the effect registers for a field's parameter.
constexpr const char* effect_name(lens_field f) {
  return lens_field_rows[static_cast<int>(f)].effect_name;
}

// The field a model identifier or an effect parameter name spells (exact, case-sensitive).
inline std::optional<lens_field> field_of_model_identifier(const char* identifier) {
  for (int i = 0; i < lens_field_count; ++i) {
    const char* id = model_identifier(static_cast<lens_field>(i));
    if (id != nullptr && std::strcmp(id, identifier) == 0) return static_cast<lens_field>(i);
  }
  return std::nullopt;
}
inline std::optional<lens_field> field_of_effect_name(const char* name) {
  for (int i = 0; i < lens_field_count; ++i)
    if (std::strcmp(effect_name(static_cast<lens_field>(i)), name) == 0)
      return static_cast<lens_field>(i);
  return std::nullopt;
}

// The member of a one-number field (lens data or coefficient); nullptr for the field of view and
// the mode.
inline double* number_of(lens_settings& lens, lens_field f) {
  double lens_settings::*const member = lens_field_rows[static_cast<int>(f)].number;
  return member != nullptr ? &(lens.*member) : nullptr;
}
inline double number_of(const lens_settings& lens, lens_field f) {
  return *number_of(const_cast<lens_settings&>(lens), f);
}

// A one-number field's value in the model's units: the user enters the focal length in mm, the
// model takes cm; everything else passes unchanged.
inline double model_value(const lens_settings& lens, lens_field f) {
  const double v = number_of(lens, f);
  return f == lens_field::focal_length ? v / 10.0 : v;
}
// The field's value from the model's: the inverse of model_value.
inline double effect_value(double model_units, lens_field f) {
  return f == lens_field::focal_length ? model_units * 10.0 : model_units;
}

// Gives the model the lens data, in the order of lens_data_fields. The setters' results are not
// looked at: every identifier here is built into every model.
inline void set_lens_data(vorx_ld_plugin& model, const lens_settings& lens) {
  for (lens_field f : lens_data_fields)
    model.set_parameter_value(model_identifier(f), model_value(lens, f));
}

// Gives the model the five coefficients; false if it refuses one (a model without them).
inline bool set_coefficients(vorx_ld_plugin& model, const lens_settings& lens) {
  bool all = true;
  for (lens_field f : coefficient_fields)
    all = model.set_parameter_value(model_identifier(f), model_value(lens, f)) && all;
  return all;
}

// Calls f(index, identifier, type) for each of the model's parameters, in the model's order.
template <class F>
void for_each_parameter(vorx_ld_plugin& model, F&& f) {
  int n = 0;
  model.get_num_parameters(n);
  char identifier[1000] = {};
  for (int i = 0; i < n; ++i) {
    model.get_parameter_name(i, identifier);
    int type = 0;
    model.get_parameter_type(identifier, type);
    f(i, static_cast<const char*>(identifier), type);
  }
}

// The lens data as the effect's render gives them to its model: set_lens_data, then the focus
// distance of 100 cm that the render sets (a model without that parameter refuses it).
inline void set_render_lens_data(vorx_ld_plugin& model, const lens_settings& lens) {
  set_lens_data(model, lens);
  model.set_parameter_value("vorx_custom_focus_distance_cm", 100);
}

// Model parameter `identifier`, of `type`, from the value of the effect's slider that holds it:
// a real parameter as it is, an integer one at the nearest whole number (the slider shows no
// decimals and holds at most 32768 in magnitude, so the conversion cannot overflow); a parameter
// of another type is left as it is.
inline void set_slider_parameter(vorx_ld_plugin& model, const char* identifier, int type,
                                 double value) {
  if (type == param_type_double || type == param_type_coefficient)
    model.set_parameter_value(identifier, value);
  else if (type == param_type_int)
    model.set_parameter_value(identifier, static_cast<int>(std::lround(value)));
}

// The lens data, the coefficients, then initialize_parameters; false if any step fails.
inline bool set_lens(vorx_ld_plugin& model, const lens_settings& lens) {
  set_lens_data(model, lens);
  const bool coefficients = set_coefficients(model, lens);
  return model.initialize_parameters() && coefficients;
}

}  // namespace brax

#endif  // LENS_MODEL_LENS_SETTINGS_H
