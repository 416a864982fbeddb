// The classic mixed distortion model behind the model plug-in interface: its name, its five
// parameters (types, defaults, ranges) and the model object. Everything else comes from the
// common lens base.
//
//   vorx_ld_plugin *p = new vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>;
//   p->set_parameter_value("vorx_filmback_width_cm", 3.6); ... p->initialize_parameters();
//   p->distort(x, y, xd, yd); ... delete p;
#ifndef LENS_MODEL_VORX_LDP_CLASSIC_ZEV_MIXED_H
#define LENS_MODEL_VORX_LDP_CLASSIC_ZEV_MIXED_H

#include <cstring>

#include "lens_model/brax_types.h"
#include "lens_model/classic_zev_mixed_distortion.h"
#include "lens_model/vorx_ldp_common_kul.h"

template <class VEC2, class MAT2>
class vorx_ldp_classic_zev_mixed : public vorx_ldp_common_kul<VEC2, MAT2, 5> {
  typedef vorx_ldp_common_kul<VEC2, MAT2, 5> base;

 public:
  static constexpr const char* model_name = "ZEV Classic LD Model";
  static constexpr int squeeze_index = 1;
  // Index order is the model's coefficient order.
  static constexpr const char* parameter_names[5] = {
      "Distortion", "Anamorphic Squeeze", "Curvature X", "Curvature Y", "Quartic Distortion",
  };

  brax::classic_zev_mixed_distortion<VEC2, MAT2> model;

  using base::get_parameter_default_value;

  bool get_model_name(char* name) override {
    std::memcpy(name, model_name, std::strlen(model_name) + 1);
    return true;
  }

  // 1 for a built-in lens identifier, 5 for a model coefficient.
  bool get_parameter_type(const char* identifier, int& ptype) override {
    if (this->get_builtin_parameter_type(identifier, ptype)) return true;
    int i = 0;
    if (!this->find_parameter_index(identifier, i)) return false;
    ptype = param_type_coefficient;
    return true;
  }

  // The squeeze defaults to 1 and ranges over 0.25..4; every other coefficient is 0 for a lens
  // without distortion and ranges over -0.5..0.5. Lens parameters have neither.
  bool get_parameter_default_value(const char* identifier, double& v) override {
    int i = 0;
    if (!this->find_parameter_index(identifier, i)) return false;
    v = i == squeeze_index ? 1.0 : 0.0;
    return true;
  }

  bool get_parameter_range(const char* identifier, double& lower, double& upper) override {
    int i = 0;
    if (!this->find_parameter_index(identifier, i)) return false;
    lower = i == squeeze_index ? 0.25 : -0.5;
    upper = i == squeeze_index ? 4.0 : 0.5;
    return true;
  }

  const char* const* get_parameter_names() override { return parameter_names; }
  typename base::distortion_model* get_distortion_model() override { return &model; }
};

#endif  // LENS_MODEL_VORX_LDP_CLASSIC_ZEV_MIXED_H
