#include "solve/lens_evaluator.h"

#include "lens_model/brax_types.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"

namespace ldw::solve {
namespace {

// The model's identifiers of the lens parameters, in lens_parameter order.
constexpr const char* kModelIdentifiers[num_lens_parameters] = {
    "Distortion",
    "Anamorphic Squeeze",
    "Curvature X",
    "Curvature Y",
    "Quartic Distortion",
    "vorx_lens_center_offset_x_cm",
    "vorx_lens_center_offset_y_cm",
};

}  // namespace

lens_evaluator::lens_evaluator(const pixel_frame& frame, const filmback& film)
    : frame_(frame),
      film_(film),
      model_(std::make_unique<vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>>()) {}

void lens_evaluator::configure(const lens_values& values) {
  // The focal length and pixel aspect do not enter the mapping; they are the effect's defaults.
  model_->set_parameter_value("vorx_focal_length_cm", 3.3);
  model_->set_parameter_value("vorx_pixel_aspect", 1.0);
  model_->set_parameter_value("vorx_filmback_width_cm", film_.width_cm);
  model_->set_parameter_value("vorx_filmback_height_cm", film_.height_cm);
  for (int i = 0; i < num_lens_parameters; ++i)
    model_->set_parameter_value(kModelIdentifiers[i], values[i]);
  model_->initialize_parameters();
}

layer_point lens_evaluator::undistort(const layer_point& p) const {
  double unit_x = 0.0, unit_y = 0.0;
  model_->undistort(frame_.unit_x(p.x), frame_.unit_y(p.y), unit_x, unit_y);
  return {frame_.layer_x(unit_x), frame_.layer_y(unit_y)};
}

}  // namespace ldw::solve
