// The parameter store: definitions as add_param gave them, and the caller's values.
#include "host/param_store.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ldw_host {
namespace {

// x_dephault (a percentage in 16.16) of `size` pixels, in 16.16 pixels, rounded to nearest.
PF_Fixed percent_of(PF_Fixed percent, int size) {
  const double v = std::round(double(percent) * double(size) / 100.0);
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return PF_Fixed(v);
}

// The value of parameter `index` about to be set (ParamStore's values): marked set and starting
// from the parameter's definition; nullptr when `index` is the layer, out of range or a parameter
// of another type.
template <class Value>
PF_ParamDef* value_to_set(const std::vector<ParamInfo>& params, std::vector<Value>& values,
                          int index, PF_ParamType type) {
  if (index <= 0 || index >= int(params.size()) || params[std::size_t(index)].type != type)
    return nullptr;
  Value& v = values[std::size_t(index)];
  v.set = true;
  v.value = params[std::size_t(index)].def;
  return &v.value;
}

}  // namespace

ParamStore::ParamStore() {
  clear();
}

void ParamStore::clear() {
  ParamInfo layer;
  layer.index = 0;
  layer.type = PF_Param_LAYER;
  layer.def.param_type = PF_Param_LAYER;
  params_.assign(1, layer);
  values_.assign(1, Value{});
}

PF_Err ParamStore::add(PF_ParamIndex index, const PF_ParamDef& def) {
  const int next = int(params_.size());
  if (index != -1 && index != next) return PF_Err_INVALID_INDEX;
  ParamInfo info;
  info.index = next;
  info.def = def;
  info.type = def.param_type;
  info.name.assign(def.name, strnlen(def.name, sizeof def.name));
  if (def.param_type == PF_Param_POPUP && def.u.pd.u.namesptr != nullptr)
    info.popup_names = def.u.pd.u.namesptr;
  params_.push_back(std::move(info));
  ParamInfo& stored = params_.back();
  if (stored.type == PF_Param_POPUP) stored.def.u.pd.u.namesptr = stored.popup_names.c_str();
  values_.emplace_back();
  // A popup's namesptr points into the stored info, which moves when the list grows: repoint all.
  for (ParamInfo& p : params_)
    if (p.type == PF_Param_POPUP && p.def.u.pd.u.namesptr != nullptr)
      p.def.u.pd.u.namesptr = p.popup_names.c_str();
  return PF_Err_NONE;
}

int ParamStore::find(const std::string& name) const {
  for (const ParamInfo& p : params_)
    if (p.index != 0 && p.name == name) return p.index;
  return -1;
}

bool ParamStore::set_slider(int index, PF_Fixed value) {
  PF_ParamDef* p = value_to_set(params_, values_, index, PF_Param_FIX_SLIDER);
  if (p != nullptr) p->u.fd.value = value;
  return p != nullptr;
}

bool ParamStore::set_point(int index, PF_Fixed x, PF_Fixed y) {
  PF_ParamDef* p = value_to_set(params_, values_, index, PF_Param_POINT);
  if (p != nullptr) {
    p->u.td.x_value = x;
    p->u.td.y_value = y;
  }
  return p != nullptr;
}

bool ParamStore::set_popup(int index, A_long value) {
  PF_ParamDef* p = value_to_set(params_, values_, index, PF_Param_POPUP);
  if (p != nullptr) p->u.pd.value = value;
  return p != nullptr;
}

bool ParamStore::reset(int index) {
  if (index <= 0 || index >= size()) return false;
  values_[std::size_t(index)] = Value{};
  return true;
}

PF_ParamDef ParamStore::value(int index, int layer_width, int layer_height,
                              const PF_EffectWorld* layer) const {
  PF_ParamDef p{};
  if (index < 0 || index >= size()) return p;
  if (index == 0) {
    p.param_type = PF_Param_LAYER;
    if (layer != nullptr) p.u.ld = *layer;
    return p;
  }
  const Value& v = values_[std::size_t(index)];
  if (v.set) return v.value;
  p = params_[index].def;
  if (p.param_type == PF_Param_POINT) {
    // As the host does when the effect is applied to a layer: the default percentages become
    // layer pixels.
    p.u.td.x_value = percent_of(p.u.td.x_dephault, layer_width);
    p.u.td.y_value = percent_of(p.u.td.y_dephault, layer_height);
  }
  return p;
}

}  // namespace ldw_host
