/*
 * Carries layer pixels through the classic lens model. configure loads one set of values into the
 * plug-in, and undistort converts a point to the frame's unit coordinates, maps it there and
 * converts it back. The values stay in the one model, so configure must run again whenever they
 * change.
 */
#include "solve/lens_evaluator.h"

#include "lens_model/brax_types.h"
#include "lens_model/lens_settings.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"

namespace ldw::solve {

lens_evaluator::lens_evaluator(const pixel_frame& frame, const filmback& film)
    : frame_(frame),
      film_(film),
      model_(std::make_unique<vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>>()) {}

void lens_evaluator::configure(const lens_values& values) {
  // The focal length and pixel aspect do not enter the mapping; they keep the effect's defaults.
  brax::lens_settings lens;
  lens.filmback_width_cm = film_.width_cm;
  lens.filmback_height_cm = film_.height_cm;
  // info names the field for index i, which ties the order of `values` to the parameter table.
  for (int i = 0; i < num_lens_parameters; ++i)
    *brax::number_of(lens, info(static_cast<lens_parameter>(i)).field) = values[i];
  brax::set_lens(*model_, lens);
}

layer_point lens_evaluator::undistort(const layer_point& p) const {
  double unit_x = 0.0, unit_y = 0.0;
  model_->undistort(frame_.unit_x(p.x), frame_.unit_y(p.y), unit_x, unit_y);
  return {frame_.layer_x(unit_x), frame_.layer_y(unit_y)};
}

}  // namespace ldw::solve
