// ldw::settings: effect parameter values from lens files, assignments and typed lens settings.
#include <cstdint>

#include "shot/shot.h"

namespace ldw {
namespace {

// Looks the parameter up by the field's effect_name. The pointer leads into `table` and lasts no
// longer than its entries do; null means the table has no such parameter, and both callers then
// skip the field.
const param_descriptor* descriptor_of(const param_table& table, brax::lens_field f) {
  const std::string name = brax::effect_name(f);
  for (const param_descriptor& d : table)
    if (d.name == name) return &d;
  return nullptr;
}

bool is_fov(brax::lens_field f) {
  return f == brax::lens_field::fov_min || f == brax::lens_field::fov_max;
}

}  // namespace

result<settings> settings::collect(const param_table& table, const std::string& lens_file,
                                   const std::vector<std::string>& assignments) {
  result<param_settings> collected = collect_settings(table, lens_file, assignments);
  if (!collected) return error{collected.message()};
  settings s(table);
  s.values_ = std::move(collected.value());
  return s;
}

status settings::read_lens_file(const std::string& path) {
  return apply_lens_file(table_, path, values_);
}

status settings::assign(const std::string& assignment) {
  return apply_assignment(table_, assignment, values_);
}

status settings::set_lens(const brax::lens_settings& lens) {
  // Changes go to a copy, so an error at a later field leaves values_ as it was.
  param_settings updated = values_;
  for (int i = 0; i < brax::lens_field_count; ++i) {
    const auto f = static_cast<brax::lens_field>(i);
    const param_descriptor* d = descriptor_of(table_, f);
    if (d == nullptr) continue;
    // Two separate outcomes: an empty optional means there is nothing to set, while a result
    // inside it may still hold a conversion error.
    std::optional<result<param_value>> v;
    if (is_fov(f)) {
      const std::optional<brax::layer_point>& p =
          f == brax::lens_field::fov_min ? lens.fov_min : lens.fov_max;
      // A field of view absent from `lens` leaves v empty, so a value set earlier stays instead of
      // being cleared.
      if (p) v = param_from_point(*d, p->x, p->y);
    } else if (f == brax::lens_field::distortion_mode) {
      v = param_from_choice(*d, static_cast<int>(lens.mode));
    } else {
      v = param_from_number(*d, brax::number_of(lens, f));
    }
    if (!v) continue;
    if (!*v) return error{v->message()};
    updated[d->index] = v->value();
  }
  values_ = std::move(updated);
  return {};
}

// The way back from set_lens. Starts from a default lens_settings, which keeps its own value for a
// field the table lacks; a mode or number not set takes the descriptor's default, so the lens
// shows what the effect would fall back to.
brax::lens_settings settings::lens() const {
  brax::lens_settings lens;
  for (int i = 0; i < brax::lens_field_count; ++i) {
    const auto f = static_cast<brax::lens_field>(i);
    const param_descriptor* d = descriptor_of(table_, f);
    if (d == nullptr) continue;
    auto it = values_.find(d->index);
    const bool set = it != values_.end();
    if (is_fov(f)) {
      // An unset field of view is not filled from the table, so the caller can still tell it from
      // one that was given.
      if (!set) continue;
      (f == brax::lens_field::fov_min ? lens.fov_min : lens.fov_max) = brax::layer_point{
          brax::fixed_to_double(it->second.x), brax::fixed_to_double(it->second.y)};
    } else if (f == brax::lens_field::distortion_mode) {
      lens.mode = static_cast<brax::distortion_mode>(set ? it->second.choice : d->popup_default);
    } else {
      *brax::number_of(lens, f) =
          brax::fixed_to_double(set ? it->second.slider : d->slider_default);
    }
  }
  return lens;
}

}  // namespace ldw
