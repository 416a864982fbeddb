// A client that knows only the interface and the concrete class's header, built with nothing but
// the project root on the include path. Exits 0 when the plug-in answers as expected.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lens_model/vorx_ldp_classic_zev_mixed.h"

int main() {
  vorx_ld_plugin* plugin = new vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>;
  int failures = 0;
  char name[1000];
  if (!plugin->get_model_name(name) || std::strcmp(name, "ZEV Classic LD Model") != 0) ++failures;
  int n = 0;
  if (!plugin->get_num_parameters(n) || n != 5) ++failures;
  for (int i = 0; i < n; ++i) {
    char identifier[1000];
    int type = 0;
    double v = -1;
    if (!plugin->get_parameter_name(i, identifier)) ++failures;
    if (!plugin->get_parameter_type(identifier, type) || type != param_type_coefficient) ++failures;
    if (!plugin->get_parameter_default_value(identifier, v)) ++failures;
  }
  plugin->set_parameter_value("vorx_filmback_width_cm", 3.6);
  plugin->set_parameter_value("vorx_filmback_height_cm", 2.4);
  plugin->set_parameter_value("vorx_lens_center_offset_x_cm", 0.0);
  plugin->set_parameter_value("vorx_lens_center_offset_y_cm", 0.0);
  plugin->set_parameter_value("Distortion", 0.1);
  plugin->initialize_parameters();
  double xd = 0, yd = 0, xu = 0, yu = 0;
  if (!plugin->distort(0.2, 0.3, xd, yd)) ++failures;
  if (!plugin->undistort(xd, yd, xu, yu)) ++failures;
  if (std::fabs(xu - 0.2) > 1e-12 || std::fabs(yu - 0.3) > 1e-12) ++failures;
  // The batch forms, whose lanes use the compiler's vector types: five points, a tail in any lane
  // width, mapped there and back.
  vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>* classic =
      static_cast<vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>*>(plugin);
  double points[10] = {0.2, 0.3, 0.9, 0.1, 0.5, 0.5, 0.0, 1.0, 0.7, 0.6};
  double distorted[10], back[10];
  if (!classic->distort_points(points, distorted, 5)) ++failures;
  if (!classic->undistort_points(distorted, back, 5)) ++failures;
  for (int i = 0; i < 10; ++i) {
    if (std::fabs(back[i] - points[i]) > 1e-12) ++failures;
  }
  delete plugin;
  std::printf("%s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
