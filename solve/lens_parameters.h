// What a solve can find: the model's five coefficients and the lens centre offset, by the names
// the effect registers them under, with the ranges a fit keeps them in; and the lens a solve
// delivers, filmback included.
#ifndef LDWARP_SOLVE_LENS_PARAMETERS_H
#define LDWARP_SOLVE_LENS_PARAMETERS_H

#include <array>
#include <string>
#include <vector>

#include "lens_model/lens_settings.h"
#include "base/result.h"

namespace ldw::solve {

// The coefficients in the model's own order, then the offset of the lens centre from the
// filmback's centre in cm.
enum lens_parameter {
  distortion,
  squeeze,
  curvature_x,
  curvature_y,
  quartic_distortion,
  offset_x,
  offset_y,
};
constexpr int num_coefficients = 5;
constexpr int num_lens_parameters = 7;

struct parameter_info {
  brax::lens_field field;  // the lens setting it is
  const char* name;        // the effect's parameter name, as a lens file has it
  double lower;            // the range a fit keeps the value in
  double upper;
};

// The squeeze divides the model's correction in x, so a fit keeps it within the model's own
// range 0.25 .. 4; the other coefficients and the offset may use the effect's whole valid range.
const parameter_info& info(lens_parameter p);

using lens_values = std::array<double, num_lens_parameters>;
using free_set = std::array<bool, num_lens_parameters>;

// Neutral values, the effect's defaults: no distortion, squeeze 1, lens centre on the filmback
// centre.
lens_values neutral_values();

// All but the squeeze.
free_set default_free_set();

// A comma-separated list of parameter names: the effect's names, with "Lens Center Offset"
// standing for both offsets. An unknown or repeated name is an error that names it.
result<free_set> parse_free_set(const std::string& list);

// "NAME=VALUE" for one of the parameters above, a real number within its fit range.
status parse_assignment(const std::string& text, lens_values& values);

// The nearest multiple of 1/65536, halves away from zero: the effect's sliders hold 16.16 values,
// so this is the value a render will use. A value 16.16 cannot hold (beyond +-32768, or not
// finite) comes back as it is.
double round_to_fixed(double value);

struct filmback {
  double width_cm = 0.0;
  double height_cm = 0.0;
};

// The filmback the effect starts from (its default width, 3.14 cm as 16.16), with the height that
// gives the image's aspect, both as 16.16 values.
filmback default_filmback(int image_width, int image_height);

// "WxH" in cm, e.g. 3.6x2.025, each rounded to 16.16 and above zero.
result<filmback> parse_filmback(const std::string& text);

// A solved lens: what a lens file holds.
struct lens {
  filmback film;
  lens_values values = neutral_values();
};

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_LENS_PARAMETERS_H
