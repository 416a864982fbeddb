// A lens's values for the effect: from lens files, NAME=VALUE assignments and typed lens settings,
// plain or keyed by frame.
#ifndef LDWARP_LENS_SETTINGS_VALUES_H
#define LDWARP_LENS_SETTINGS_VALUES_H

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "lens_files/param_values.h"
#include "lens_model/lens_settings.h"

namespace ldw {

// Effect parameter values by parameter index, checked against the effect's table: from a lens file,
// from "NAME=VALUE" texts and from typed lens settings. Sliders are rounded to the nearest 1/65536,
// half away from zero, and refused outside their valid range; parameters never set keep the
// effect's defaults.
//
// A lens file may key any value by frame, {"Focal Length mm": {"1001": 35, "1100": 50}}: linear
// between keys (rounded to 1/65536 again), held before the first and after the last; a choice
// holds from its key to the next. A later plain value of the same parameter (an assignment, a
// lens setting) replaces its keys. at(frame) gives the values of one frame.
class settings {
 public:
  explicit settings(param_table table) : table_(std::move(table)) {}

  // The lens file first, then the assignments in order, so that the later wins.
  static result<settings> collect(const param_table& table, const std::string& lens_file,
                                  const std::vector<std::string>& assignments);

  // Every member of the JSON object {"NAME": VALUE, ...} in the file `path`.
  status read_lens_file(const std::string& path);
  // One "NAME=VALUE".
  status assign(const std::string& assignment);
  // One "NAME=VALUE" as the key of `frame`, as a lens file's {"NAME": {"FRAME": VALUE}} gives it:
  // beside the parameter's other keys, in place of a plain value of it.
  status assign_key(int frame, const std::string& assignment);
  // Every field of `lens` the effect has (the field of view only where it is set).
  status set_lens(const brax::lens_settings& lens);
  // The values as lens settings: what was set, the effect's defaults elsewhere (keyed values at
  // their first key; lens() of at(frame) for a frame's).
  brax::lens_settings lens() const;

  // Whether any value is keyed by frame.
  bool animated() const { return !keyed_.empty(); }
  // The values of `frame`: every keyed value worked out, none keyed any more.
  settings at(int frame) const;
  // The values set (keyed values with their keys) as the JSON object of a lens file, by the
  // effect's names: sliders as numbers, points as [x, y], choices by their text.
  std::string lens_json() const;

  // Plain values; keyed ones are in keyed().
  const param_settings& values() const { return values_; }
  const keyed_settings& keyed() const { return keyed_; }
  const param_table& table() const { return table_; }

 private:
  param_table table_;
  param_settings values_;
  keyed_settings keyed_;
};

// An error (invalid_argument) naming the parameter when `lens` gives no image at all, which would
// render black without a word: a filmback of no width or no height (0 or less), an anamorphic
// squeeze of 0, or a field of view of no width or no height (FOV Min and FOV Max with the same x,
// or the same y). A corner of the field of view left unset is the layer's own, compared only when
// the layer's size is given (above 0).
status check_lens_gives_image(const brax::lens_settings& lens, int layer_width = 0,
                              int layer_height = 0);
// The same for the values of every frame `values` keys a parameter at, and for the plain values.
status check_lens_gives_image(const settings& values);

}  // namespace ldw

#endif  // LDWARP_LENS_SETTINGS_VALUES_H
