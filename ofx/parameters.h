// The plug-in's parameters: the effect's own, as the effect registers them with the host at
// parameter setup (labels, defaults, ranges, choices), and the plug-in's two of its own, the
// sampling filter and the overscan. Described to the OpenFX host from one table, and read back
// from it at a render's time.
#ifndef LDW_OFX_PARAMETERS_H
#define LDW_OFX_PARAMETERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/param_store.h"
#include "ofx_api/ofx_image_effect.h"
#include "ofx_api/ofx_param.h"

namespace ldw_ofx {

enum class param_kind {
  number,  // an effect slider (OfxParamTypeDouble), or the overscan
  point,   // an effect point (OfxParamTypeDouble2D, a position in canonical coordinates)
  choice   // an effect popup (OfxParamTypeChoice), or the filter
};

struct ofx_param {
  std::string name;   // the OpenFX name and script name: the label in lowerCamelCase
  std::string label;  // the effect's name of the parameter
  std::string hint;
  param_kind kind = param_kind::number;
  int effect_index = -1;  // the effect's parameter index; -1 for the plug-in's own
  // number: the value's range, the slider's, the default and the digits shown. The effect holds
  // its sliders in 16.16: [raw_min, raw_max] is its valid range in those units.
  double min = 0, max = 0, display_min = 0, display_max = 0, default_value = 0;
  int digits = 0;
  std::int32_t raw_min = 0, raw_max = 0;
  // point: the default in normalised coordinates (0..1 across the project, y up)
  double default_x = 0, default_y = 0;
  // choice: the options, first = 0
  std::vector<std::string> options;
  int default_option = 0;
};

// The effect's parameters followed by "filter" and "overscan".
struct param_table {
  std::vector<ofx_param> params;
  int filter = -1;  // positions in `params`
  int overscan = -1;
  int fov_min = -1;  // the effect's field-of-view points, which depend on the render's geometry
  int fov_max = -1;
};

// `effect_params` as the host recorded them at the effect's parameter setup (index 0, the input
// layer, is skipped). A failure when the effect has a parameter of a type the plug-in does not
// carry over, or no "FOV Min" and "FOV Max".
param_table table_of(const std::vector<ldw_host::ParamInfo>& effect_params);

// "Focal Length mm" -> "focalLengthMm", "FOV Max" -> "fovMax", "Lens Center Offset x cm" ->
// "lensCenterOffsetXCm": the first word in lower case, each later word capitalised, letters and
// digits only.
std::string script_name_of(const std::string& label);

// Defines every parameter of `table` in `params` (describe in context).
void define_params(OfxParamSetHandle params, const param_table& table);

// One parameter's value at a time, as the host holds it.
struct param_reading {
  double value = 0;     // number
  double x = 0, y = 0;  // point, canonical coordinates
  int option = 0;       // choice
};

// The parameters of one instance, fetched once by name.
class instance_params {
 public:
  instance_params(OfxImageEffectHandle effect, const param_table& table);
  // Every parameter's value at `time`, in the table's order.
  std::vector<param_reading> at(OfxTime time) const;

 private:
  const param_table& table_;
  std::vector<OfxParamHandle> handles_;
};

}  // namespace ldw_ofx

#endif  // LDW_OFX_PARAMETERS_H
