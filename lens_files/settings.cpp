// ldw::settings: effect parameter values from lens files, assignments and typed lens settings.
#include <cstdint>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "lens_files/settings.h"

#include "base/guarded.h"

namespace ldw {
namespace {

// Null means the table has no parameter of that name; set_lens() and lens() then skip the field.
// The pointer points into `table`.
const param_descriptor* descriptor_of(const param_table& table, brax::lens_field f) {
  const std::string name = brax::effect_name(f);
  for (const param_descriptor& d : table)
    if (d.name == name) return &d;
  return nullptr;
}

// These two fields are optional points, so they are handled apart from the fields read through
// brax::number_of.
bool is_fov(brax::lens_field f) {
  return f == brax::lens_field::fov_min || f == brax::lens_field::fov_max;
}

}  // namespace

result<settings> settings::collect(const param_table& table, const std::string& lens_file,
                                   const std::vector<std::string>& assignments) {
  return guarded([&]() -> result<settings> {
    settings s(table);
    // Reading through the member function lets the file key values by frame, which
    // collect_settings() refuses. An assignment that follows drops the keys of its parameter.
    if (!lens_file.empty())
      if (status read = s.read_lens_file(lens_file); !read) return read.error();
    for (const std::string& a : assignments)
      if (status set = s.assign(a); !set) return set.error();
    return s;
  });
}

status settings::read_lens_file(const std::string& path) {
  return guarded([&]() -> status {
    // apply_lens_file() writes as it goes, so it works on copies, which are moved in only after
    // the whole file has passed. A failed read leaves this object unchanged.
    param_settings values = values_;
    keyed_settings keyed = keyed_;
    if (status s = apply_lens_file(table_, path, values, &keyed); !s) return s;
    values_ = std::move(values);
    keyed_ = std::move(keyed);
    return {};
  });
}

status settings::assign(const std::string& assignment) {
  int index = -1;
  if (status s = apply_assignment(table_, assignment, values_, &index); !s) return s;
  // index was filled in by the successful call above. Dropping the keys makes the plain value the
  // only one for this parameter.
  keyed_.erase(index);
  return {};
}

status settings::assign_key(int frame, const std::string& assignment) {
  // The value is parsed into a scratch map, so a bad assignment touches neither values_ nor
  // keyed_.
  param_settings one;
  int index = -1;
  if (status s = apply_assignment(table_, assignment, one, &index); !s) return s;
  values_.erase(index);
  // Creates the parameter's key list on first use; a second assignment at the same frame replaces
  // the first.
  keyed_[index][frame] = one.at(index);
  return {};
}

settings settings::at(int frame) const {
  settings s(table_);
  s.values_ = values_;
  // The stored key lists are not empty, as value_at() requires: an empty one is refused when a
  // file is read, and assign_key() adds a key as it creates the list.
  for (const auto& [index, keys] : keyed_)
    s.values_[index] = value_at(keys, frame);
  return s;
}

std::string settings::lens_json() const {
  auto value_json = [](const param_descriptor& d, const param_value& v) -> nlohmann::json {
    switch (d.kind) {
      case param_kind::slider:
        return brax::fixed_to_double(v.slider);
      case param_kind::point:
        return nlohmann::json::array({brax::fixed_to_double(v.x), brax::fixed_to_double(v.y)});
      case param_kind::popup:
        // Popup choices count from 1 and the vector from 0. A choice outside the list is written
        // as its bare number.
        if (v.choice >= 1 && v.choice <= int(d.choices.size())) return d.choices[v.choice - 1];
        return v.choice;
    }
    return nullptr;
  };
  nlohmann::json doc = nlohmann::json::object();
  for (const param_descriptor& d : table_) {
    if (auto it = values_.find(d.index); it != values_.end()) {
      doc[d.name] = value_json(d, it->second);
    } else if (auto k = keyed_.find(d.index); k != keyed_.end()) {
      nlohmann::json keys = nlohmann::json::object();
      // JSON objects sort these keys as text, so 1100 comes before 200; reading the file back into
      // param_keys restores the numeric order.
      for (const auto& [frame, v] : k->second)
        keys[std::to_string(frame)] = value_json(d, v);
      doc[d.name] = keys;
    }
  }
  return doc.dump();
}

status settings::set_lens(const brax::lens_settings& lens) {
  param_settings updated = values_;
  for (int i = 0; i < brax::lens_field_count; ++i) {
    const auto f = static_cast<brax::lens_field>(i);
    const param_descriptor* d = descriptor_of(table_, f);
    if (d == nullptr) continue;
    // Empty means there is nothing to set, as for a field of view corner that `lens` leaves out;
    // the parameter then keeps what it had. A filled one holds either a value or the error from
    // the range checks.
    std::optional<result<param_value>> v;
    if (is_fov(f)) {
      const std::optional<brax::layer_point>& p =
          f == brax::lens_field::fov_min ? lens.fov_min : lens.fov_max;
      if (p) v = param_from_point(*d, p->x, p->y);
    } else if (f == brax::lens_field::distortion_mode) {
      // The mode's numeric value is used directly as the popup choice, and lens() casts the choice
      // back, so the two numberings must agree.
      v = param_from_choice(*d, static_cast<int>(lens.mode));
    } else {
      v = param_from_number(*d, brax::number_of(lens, f));
    }
    if (!v) continue;
    if (!*v) return v->error();
    updated[d->index] = v->value();
    keyed_.erase(d->index);
  }
  values_ = std::move(updated);
  return {};
}

brax::lens_settings settings::lens() const {
  brax::lens_settings lens;
  for (int i = 0; i < brax::lens_field_count; ++i) {
    const auto f = static_cast<brax::lens_field>(i);
    const param_descriptor* d = descriptor_of(table_, f);
    if (d == nullptr) continue;
    // Stays null for a parameter that was never set. A keyed one gives its lowest frame's value,
    // as the map is ordered by frame.
    const param_value* found = nullptr;
    if (auto it = values_.find(d->index); it != values_.end())
      found = &it->second;
    else if (auto keyed = keyed_.find(d->index); keyed != keyed_.end())
      found = &keyed->second.begin()->second;
    const bool set = found != nullptr;
    if (is_fov(f)) {
      // An unset corner is left empty and not filled with the effect's default, so
      // check_lens_gives_image() can take the layer's own corner for it.
      if (!set) continue;
      (f == brax::lens_field::fov_min ? lens.fov_min : lens.fov_max) =
          brax::layer_point{brax::fixed_to_double(found->x), brax::fixed_to_double(found->y)};
    } else if (f == brax::lens_field::distortion_mode) {
      lens.mode = static_cast<brax::distortion_mode>(set ? found->choice : d->popup_default);
    } else {
      *brax::number_of(lens, f) = brax::fixed_to_double(set ? found->slider : d->slider_default);
    }
  }
  return lens;
}

namespace {

std::string number_text(double v) {
  char buf[40];
  // Ten significant digits without trailing zeros, so 35.0 prints as 35; even with sign and
  // exponent this fits well within the buffer.
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string quoted_name(brax::lens_field f) {
  return "\"" + std::string(brax::effect_name(f)) + "\"";
}

}  // namespace

status check_lens_gives_image(const brax::lens_settings& lens, int layer_width,
                              int layer_height) {
  using brax::lens_field;
  for (lens_field f : {lens_field::filmback_width, lens_field::filmback_height}) {
    const double v = brax::number_of(lens, f);
    // Written as a negation so that NaN, which compares false with everything, is refused too.
    if (!(v > 0))
      return error{quoted_name(f) + " is " + number_text(v) + ": a filmback of no " +
                   (f == lens_field::filmback_width ? "width" : "height") +
                   " gives no image; it must be more than 0"};
  }
  if (lens.anamorphic_squeeze == 0)
    return error{quoted_name(lens_field::anamorphic_squeeze) +
                 " is 0: a squeeze of 0 gives no image; it must not be 0"};
  const bool sized = layer_width > 0 && layer_height > 0;
  // Nothing to compare when neither corner is set, or when only one is and the layer's size is
  // unknown.
  if (!(lens.fov_min || lens.fov_max) || (!sized && !(lens.fov_min && lens.fov_max))) return {};
  const brax::layer_point low = lens.fov_min ? *lens.fov_min : brax::layer_point{0, 0};
  const brax::layer_point high =
      lens.fov_max ? *lens.fov_max : brax::layer_point{double(layer_width), double(layer_height)};
  // Equality is tested exactly, x first, so a single point is reported by its x. With only FOV Max
  // set to (0, 500) on a 1920 by 1080 layer, low is (0, 0), the x values match, and the message
  // mentions the layer's corner.
  const char* axis = low.x == high.x ? "x" : low.y == high.y ? "y" : nullptr;
  if (axis == nullptr) return {};
  const double at = low.x == high.x ? low.x : low.y;
  return error{quoted_name(lens_field::fov_min) + " and " + quoted_name(lens_field::fov_max) +
               " have the same " + axis + " (" + number_text(at) +
               (lens.fov_min && lens.fov_max ? "" : ", the layer's corner") +
               "): a field of view of no " + (axis[0] == 'x' ? "width" : "height") +
               " gives no image"};
}

status check_lens_gives_image(const settings& values) {
  // No layer size is passed here, so the field of view is compared only when both corners are set.
  if (status s = check_lens_gives_image(values.lens()); !s) return s;
  // The set merges frames shared by several parameters and runs in ascending order, so the error
  // names the earliest failing key frame.
  std::set<int> frames;
  for (const auto& [index, keys] : values.keyed())
    for (const auto& [frame, value] : keys)
      frames.insert(frame);
  for (int frame : frames)
    if (status s = check_lens_gives_image(values.at(frame).lens()); !s)
      return prefixed("at frame " + std::to_string(frame) + ": ", s.error());
  return {};
}

}  // namespace ldw
