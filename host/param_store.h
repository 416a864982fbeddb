// The parameters of an effect instance: index 0 is the input layer (the host's), then every
// definition add_param recorded, with the values the caller gave.
#pragma once

#include <string>
#include <vector>

#include "host_api/ae_effect.h"

namespace ldw_host {

struct ParamInfo {
  int index = 0;
  std::string name;
  PF_ParamType type = PF_Param_RESERVED;
  PF_ParamDef def{};  // as add_param received it (for a popup, namesptr points at `popup_names`)
  std::string popup_names;
};

class ParamStore {
 public:
  ParamStore();

  const std::vector<ParamInfo>& params() const { return params_; }
  int size() const { return int(params_.size()); }
  // Back to the input layer alone, as before parameter setup.
  void clear();
  // Records the next definition; `index` must be -1 or the next index (PF_Err_INVALID_INDEX).
  PF_Err add(PF_ParamIndex index, const PF_ParamDef& def);
  // The index of the parameter of that name, -1 if none.
  int find(const std::string& name) const;

  // False when the index does not exist or has another type.
  bool set_slider(int index, PF_Fixed value);
  bool set_point(int index, PF_Fixed x, PF_Fixed y);
  bool set_popup(int index, A_long value);
  bool reset(int index);
  // The record checkout_param fills for this parameter on a layer of that size; parameter 0 holds
  // `layer` (when given). A point never set takes its default percentages of the layer's size,
  // rounded to the nearest 1/65536.
  PF_ParamDef value(int index, int layer_width, int layer_height,
                    const PF_EffectWorld* layer) const;

 private:
  struct Value {
    bool set = false;  // a value was given with set_*; otherwise the default applies
    PF_ParamDef value{};
  };
  std::vector<ParamInfo> params_;
  std::vector<Value> values_;  // parallel to params_
};

}  // namespace ldw_host
