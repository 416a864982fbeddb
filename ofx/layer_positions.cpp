#include "ofx/layer_positions.h"

#include "lens_model/brax_types.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"
#include "warp/sample_position.h"

namespace ldw_ofx {

layer_positions::layer_positions(const brax::lens_settings& lens, int width, int height)
    : model_(new vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>) {
  // As the effect's render feeds its model: the lens data, the focus distance it sets, then each
  // of the model's parameters in the model's order from the slider that holds it (a whole number
  // for an integer parameter), then the initialisation, whose result the render does not look at
  // either.
  vorx_ld_plugin& model = *model_;
  brax::lens_settings values = lens;
  brax::set_render_lens_data(model, lens);
  brax::for_each_parameter(model, [&](int, const char* identifier, int type) {
    const std::optional<brax::lens_field> field = brax::field_of_model_identifier(identifier);
    // A parameter that is no one-number field of the settings has no slider here: it keeps its
    // default.
    const double* slider = field ? brax::number_of(values, *field) : nullptr;
    if (slider != nullptr) brax::set_slider_parameter(model, identifier, type, *slider);
  });
  model.initialize_parameters();

  frame_.model = model_.get();
  frame_.width = width;
  frame_.height = height;
  frame_.distortion_mode = static_cast<A_long>(lens.mode);
  // Rounded to single precision as the render stores them.
  frame_.fov_min_x = lens.fov_min ? static_cast<float>(lens.fov_min->x) : 0.0f;
  frame_.fov_min_y = lens.fov_min ? static_cast<float>(lens.fov_min->y) : 0.0f;
  frame_.fov_max_x = lens.fov_max ? static_cast<float>(lens.fov_max->x) : static_cast<float>(width);
  frame_.fov_max_y =
      lens.fov_max ? static_cast<float>(lens.fov_max->y) : static_cast<float>(height);
}

void layer_positions::rows(int y_begin, int y_end, ldw::pixels::RecordedPositions* into) const {
  const int w = width();
  for (int y = y_begin; y < y_end; ++y) {
    const std::size_t row = into->index(0, y);
    PF_Fixed* xs = into->x.data() + row;
    PF_Fixed* ys = into->y.data() + row;
    std::uint8_t* sampled = into->sampled.data() + row;
    for (int x = 0; x < w; ++x) {
      const warp_fixed_point p = warp_sample_position(frame_, x, y);
      xs[x] = p.x;
      ys[x] = p.y;
      sampled[x] = 1;
    }
  }
}

}  // namespace ldw_ofx
