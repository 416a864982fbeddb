// The lenses that the tests and the benchmarks share, as typed lens settings
// (lens_model/lens_settings.h). Values are the user's: focal length in mm, lengths in cm. Every
// field a lens here does not name keeps the effect's default.
#ifndef TESTS_SUPPORT_TEST_LENSES_H
#define TESTS_SUPPORT_TEST_LENSES_H

#include <cstdint>

#include "lens_model/lens_settings.h"

namespace test_lenses {

struct coefficients {
  double distortion, anamorphic_squeeze, curvature_x, curvature_y, quartic_distortion;
};

// A lens from its filmback, lens centre offset and coefficients.
inline brax::lens_settings make(double width_cm, double height_cm, double offset_x_cm,
                                double offset_y_cm, coefficients c) {
  brax::lens_settings l;
  l.filmback_width_cm = width_cm;
  l.filmback_height_cm = height_cm;
  l.lens_center_offset_x_cm = offset_x_cm;
  l.lens_center_offset_y_cm = offset_y_cm;
  l.distortion = c.distortion;
  l.anamorphic_squeeze = c.anamorphic_squeeze;
  l.curvature_x = c.curvature_x;
  l.curvature_y = c.curvature_y;
  l.quartic_distortion = c.quartic_distortion;
  return l;
}

// The lens most mapping tests use: a 3.6 x 2.4 cm filmback with its lens centre slightly off the
// filmback centre, and all five coefficients away from their defaults, so that the x and y factors,
// the squeeze and the curvatures all take part. Focal length 35 mm.
inline brax::lens_settings every_coefficient() {
  brax::lens_settings l = make(3.6, 2.4, 0.05, -0.03, {0.1, 1.2, 0.05, -0.03, 0.02});
  l.focal_length_mm = 35.0;
  return l;
}

// A milder lens of the same shape, for renders through the effect.
inline brax::lens_settings mild() {
  return make(3.6, 2.4, 0.05, -0.03, {-0.06, 1.1, 0.02, -0.015, 0.01});
}

// Barrel distortion alone, the lens centred.
inline brax::lens_settings barrel() {
  return make(3.6, 2.4, 0.0, 0.0, {-0.08, 1.0, 0.0, 0.0, 0.0});
}

// A squeeze of 2 on a small filmback with the lens centre well off it.
inline brax::lens_settings squeezed() {
  return make(2.0, 1.5, -0.1, 0.2, {0.2, 2.0, -0.1, 0.15, -0.04});
}

// Only a filmback of 3.6 x 2.4 cm, the lens centred: the identity.
inline brax::lens_settings identity() {
  return make(3.6, 2.4, 0.0, 0.0, {0.0, 1.0, 0.0, 0.0, 0.0});
}

// The benchmarks' lens: a 3.6 x 2.4 cm filmback, "Distortion" 0.1, "Anamorphic Squeeze" 1.2,
// "Quartic Distortion" 0.02, Remove Distortion, the field of view the full frame; focal length
// 35 mm. Not the tests' lens, so that a change made for one does not move the other.
inline brax::lens_settings benchmark() {
  brax::lens_settings l = make(3.6, 2.4, 0.0, 0.0, {0.1, 1.2, 0.0, 0.0, 0.02});
  l.focal_length_mm = 35.0;
  l.mode = brax::distortion_mode::remove;
  return l;
}

// The raw 16.16 value of a one-number field as the effect's slider holds it: the nearest 1/65536.
inline std::int32_t slider_raw(const brax::lens_settings& lens, brax::lens_field f) {
  std::int32_t raw = 0;
  brax::double_to_fixed(brax::number_of(lens, f), raw);
  return raw;
}

// The lens as the effect's sliders hold it: every one-number field rounded to 16.16.
inline brax::lens_settings on_sliders(brax::lens_settings lens) {
  for (brax::lens_field f : brax::lens_data_fields)
    *brax::number_of(lens, f) = brax::fixed_to_double(slider_raw(lens, f));
  for (brax::lens_field f : brax::coefficient_fields)
    *brax::number_of(lens, f) = brax::fixed_to_double(slider_raw(lens, f));
  return lens;
}

}  // namespace test_lenses

#endif  // TESTS_SUPPORT_TEST_LENSES_H
