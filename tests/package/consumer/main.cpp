// Uses each exported target: the lens model alone, the host loading the installed module, and the
// shot library rendering through it. Prints what it checked; exits non-zero on the first mismatch.
#include <cstdint>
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

  // Pixels in memory, 16-bit grey and alpha, with 2 pixels of overscan: the plate comes back in
  // the middle of a transparent border. 0, 32768 and 65535 are file values that the host's 16-bit
  // scale (white 32768) holds exactly: 0, 16384 and 32768.
  const std::uint16_t plate[3 * 2 * 2] = {0,     65535, 32768, 65535, 65535, 65535,
                                          32768, 65535, 0,     65535, 65535, 65535};
  ldw::pixel_buffer in;
  in.width = 3;
  in.height = 2;
  in.channels = 2;
  in.type = ldw::sample_type::uint16;
  in.data = plate;
  ldw::pixels_request request;
  request.overscan = "2";
  ldw::result<ldw::pixels_plan> plan = ldw::plan_pixels(request, in);
  if (!plan) return fail(plan.message());
  ldw::result<ldw::rendered_pixels> rendered = ldw::render_pixels(**fx, values, *plan, in);
  if (!rendered) return fail(rendered.message());
  if (rendered->width != 7 || rendered->height != 6 || rendered->channels != 2)
    return fail("the overscan render is " + std::to_string(rendered->width) + "x" +
                std::to_string(rendered->height));
  const auto* px = reinterpret_cast<const std::uint16_t*>(rendered->data.data());
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 7; ++col)
      for (int c = 0; c < 2; ++c) {
        const bool inside = col >= 2 && col < 5 && row >= 2 && row < 4;
        const std::uint16_t expected = inside ? plate[((row - 2) * 3 + (col - 2)) * 2 + c] : 0;
        if (px[(row * 7 + col) * 2 + c] != expected)
          return fail("overscan pixel " + std::to_string(col) + "," + std::to_string(row));
      }

  // The STMap in memory: without distortion every pixel samples its own centre.
  ldw::result<std::vector<float>> st = ldw::stmap_values(**fx, values, 4, 2);
  if (!st) return fail(st.message());
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 4; ++col) {
      const float* v = &(*st)[(row * 4 + col) * 3];
      if (v[0] != float((col + 0.5) / 4) || v[1] != float(1 - (row + 0.5) / 2) || v[2] != 0.0f)
        return fail("STMap pixel " + std::to_string(col) + "," + std::to_string(row));
    }

  std::printf("model, host and shot library: ok (%zu parameters)\n", (*fx)->parameters().size());
  return 0;
}
