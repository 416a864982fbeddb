// `ldwarp map`: points through the model plug-in, by the model's own identifiers.
#ifndef LDWARP_LENS_MAP_H
#define LDWARP_LENS_MAP_H

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "lens_model/vorx_ld_plugin.h"
#include "warp/sample_position.h"
#include "shot/result.h"

namespace ldw {

struct model_setting {
  std::string identifier;
  double value = 0.0;
};

// The lens data that `map` sets before the user's values: the effect's own defaults as the effect
// hands them to the model, so that `map` agrees with a render at default settings. Focal length
// 33 mm (3.3 cm), filmback 3.1399993896484375 cm square (the effect's 16.16 default 205783 /
// 65536), no lens centre offset, pixel aspect 1. The model's coefficients keep the model's own
// defaults.
const std::vector<model_setting>& default_lens_settings();

// Parses "ID=VALUE" (VALUE a finite real number).
result<model_setting> parse_model_setting(const std::string& text);

// Sets the defaults, then `settings` in order, then initializes the model. An identifier the model
// refuses is an error that names it. Parameters of the integer type get the integer overload and
// must be whole numbers.
status configure_model(vorx_ld_plugin& model, const std::vector<model_setting>& settings);
// The same with `lens` in place of the defaults. An unknown identifier's message suggests the
// nearest one.
status configure_model(vorx_ld_plugin& model, const std::vector<model_setting>& lens,
                       const std::vector<model_setting>& settings);

// Reads one pair of unit coordinates per line ("x y" or "x,y"; blank lines and lines starting with
// '#' are skipped), maps each through `undistort`, or through the plain `distort` when `inverse`,
// and writes the results with 17 significant digits, one pair per line. A line that does not hold
// exactly two finite numbers stops the run with an error naming `source` and the line number.
status map_points(vorx_ld_plugin& model, bool inverse, std::istream& in, std::ostream& out,
                  const std::string& source);

// Whole output pixel coordinates of `frame`'s layer ("x y" or "x,y" per line) to their sample
// positions in layer pixels, through warp_sample_position.
status map_pixels(const warp_context& frame, std::istream& in, std::ostream& out,
                  const std::string& source);

}  // namespace ldw

#endif  // LDWARP_LENS_MAP_H
