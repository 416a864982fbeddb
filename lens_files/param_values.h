// Effect parameter values as the user gives them: `--param "NAME=VALUE"` and `--lens FILE.json`.
//
// The table of parameters (names, kinds, ranges, defaults) is the effect's own, as the host learns
// it at parameter setup; param_descriptor is the tool's copy of what it needs from it. All numbers
// are raw 16.16 fixed point (PF_Fixed) except popup choices, which count from 1.
#ifndef LDWARP_PARAM_VALUES_H
#define LDWARP_PARAM_VALUES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace ldw {

enum class param_kind { slider, point, popup };

struct param_descriptor {
  int index = 0;
  std::string name;
  param_kind kind = param_kind::slider;
  // Sliders.
  std::int32_t valid_min = 0;
  std::int32_t valid_max = 0;
  std::int32_t slider_min = 0;
  std::int32_t slider_max = 0;
  std::int32_t slider_default = 0;
  int precision = 0;
  // Points: defaults in percent of the layer's width and height.
  std::int32_t x_default_percent = 0;
  std::int32_t y_default_percent = 0;
  // Popups: the choices, choice 1 first.
  std::vector<std::string> choices;
  int popup_default = 1;
};

struct param_value {
  param_kind kind = param_kind::slider;
  std::int32_t slider = 0;  // sliders
  std::int32_t x = 0;       // points: layer pixels
  std::int32_t y = 0;
  int choice = 0;  // popups, 1-based
};

inline bool operator==(const param_value& a, const param_value& b) {
  return a.kind == b.kind && a.slider == b.slider && a.x == b.x && a.y == b.y &&
         a.choice == b.choice;
}
inline bool operator!=(const param_value& a, const param_value& b) {
  return !(a == b);
}

// Values the user set, by effect parameter index. Parameters not in the map keep their defaults.
using param_settings = std::map<int, param_value>;

// One parameter's values keyed by frame, and the keyed parameters of a lens file by index.
using param_keys = std::map<int, param_value>;
using keyed_settings = std::map<int, param_keys>;

// The value of keyed parameter at `frame`: sliders and points linear between the keys around it,
// rounded to the nearest 1/65536 (half away from zero), popups the choice of the key at or before
// it; before the first key the first, after the last the last. `keys` is not empty.
param_value value_at(const param_keys& keys, int frame);

using param_table = std::vector<param_descriptor>;

// The descriptor named exactly `name`, or an error that names it (and suggests the parameter that
// differs only in letter case, if there is one).
result<const param_descriptor*> find_param(const param_table& table, const std::string& name);

// A value from its text: a real number for sliders, "X,Y" for points, a choice's text or number for
// popups. Slider values are rounded to the nearest 1/65536, half away from zero, then checked
// against the valid range (a value that rounds onto a bound is accepted).
result<param_value> parse_param_text(const param_descriptor& d, const std::string& text);

// A value from JSON: a number for sliders, [x, y] for points, a string or a number for popups; a
// string is also accepted wherever the text form is.
result<param_value> parse_param_json(const param_descriptor& d, const nlohmann::json& value);

// A value from numbers, as parse_param_json() takes them from a lens file: a slider's value, a
// point's x and y in layer pixels, a popup's choice.
result<param_value> param_from_number(const param_descriptor& d, double value);
result<param_value> param_from_point(const param_descriptor& d, double x, double y);
result<param_value> param_from_choice(const param_descriptor& d, int choice);

// Applies one "NAME=VALUE" assignment; `index`, when given, receives the parameter's index.
status apply_assignment(const param_table& table, const std::string& assignment,
                        param_settings& settings, int* index = nullptr);

// The largest lens file read; a larger one is refused with this limit in its message.
constexpr std::size_t max_lens_file_bytes = std::size_t{64} << 20;

// Applies every member of a JSON object {"NAME": VALUE, ...}, read from the file `path` (a regular
// file of at most max_lens_file_bytes). With
// `keyed`, a member may be an object of values by frame, {"NAME": {"1001": V, "1100": W}}, which
// goes into `keyed` (and out of `settings`); without it such a member is an error.
status apply_lens_file(const param_table& table, const std::string& path, param_settings& settings,
                       keyed_settings* keyed = nullptr);

// The lens file first, then the assignments in order, so that the command line wins.
result<param_settings> collect_settings(const param_table& table, const std::string& lens_file,
                                        const std::vector<std::string>& assignments);

// A point default in layer pixels, as the host turns the percentage into a position when it creates
// the parameter: percent * size / 100, rounded to the nearest 1/65536, half away from zero.
std::int32_t point_default_pixels(std::int32_t percent, int layer_size);

// The value the effect sees for `d`: the user's setting, or the default (points in layer pixels).
param_value effective_value(const param_descriptor& d, const param_settings& settings,
                            int layer_width, int layer_height);

}  // namespace ldw

#endif  // LDWARP_PARAM_VALUES_H
