// Uses each exported target: the lens model alone, the host loading the installed module, and the
// shot library rendering through it. Prints what it checked; exits non-zero on the first mismatch.
#include <cstdio>
#include <string>

#include "host/module.h"
#include "lens_model/lens_settings.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"
#include "shot/shot.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "consumer: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main() {
  // ldwarp::lens_model: with every coefficient at its default the lens maps the centre of the
  // filmback onto itself.
  vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d> model;
  if (!brax::set_lens(model, brax::lens_settings{})) return fail("the model did not initialize");
  double x = 0, y = 0;
  model.undistort(0.5, 0.5, x, y);
  if (x != 0.5 || y != 0.5) return fail("the centre moved: " + std::to_string(x));

  // ldwarp::host: the installed module with its property list beside it.
  std::string error;
  if (!ldw_host::Module::load(EFFECT_MODULE, &error)) return fail("the host: " + error);

  // ldwarp::ldwarp: an image through the effect; without distortion it comes back unchanged.
  auto fx = ldw::effect::open({EFFECT_MODULE, 1});
  if (!fx) return fail(fx.message());
  ldw::settings values = (*fx)->new_settings();
  ldw::pixels::Image layer(5, 3, ldw::pixels::Depth::k8);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 5; ++col)
      layer.at<PF_Pixel8>(col, row) = PF_Pixel8{255, A_u_char(40 * col), A_u_char(60 * row), 7};
  ldw::result<ldw::pixels::Image> out = ldw::render_image(**fx, values, layer);
  if (!out) return fail(out.message());
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 5; ++col) {
      const PF_Pixel8 a = layer.at<PF_Pixel8>(col, row), b = out->at<PF_Pixel8>(col, row);
      if (a.alpha != b.alpha || a.red != b.red || a.green != b.green || a.blue != b.blue)
        return fail("pixel " + std::to_string(col) + "," + std::to_string(row) + " changed");
    }
  std::printf("model, host and shot library: ok (%zu parameters)\n", (*fx)->parameters().size());
  return 0;
}
