// `ldwarp map`: points through the model plug-in, by the model's own identifiers.
#ifndef LDWARP_LENS_MAP_H
#define LDWARP_LENS_MAP_H

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lens_model/lens_settings.h"
#include "lens_model/vorx_ld_plugin.h"
#include "warp/sample_position.h"
#include "base/result.h"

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

// Points through the model plug-in. The model gets `lens` (the effect's values, as a render gives
// them: settings::lens()) or, without it, the lens data the effect gives the model at its
// defaults; then `sets`, by the model's own identifiers ("ID=VALUE").
//
// Unit coordinates (0..1 across the field of view): one "x y" pair per line of `in`, the mapped
// pair with 17 significant digits per line of `out`: undistort, or distort when `inverse`.
//
// Layer pixels (`pixels_width` > 0): one "x y" pair of whole output pixel coordinates of a layer of
// pixels_width x pixels_height per line, its sample position in layer pixels per line out, worked
// out by the effect's kernels' own arithmetic (warp/sample_position.h: the field of view of `lens`,
// its "Distortion Mode", reversed by `inverse`, the 16.16 rounding); a position with no 16.16 value
// prints as "outside outside". `source` names `in` in messages.
struct map_request {
  std::vector<std::string> sets;
  std::optional<brax::lens_settings> lens;
  bool inverse = false;
  int pixels_width = 0;
  int pixels_height = 0;
};
status map_points(const map_request& request, std::istream& in, std::ostream& out,
                  const std::string& source);
// The same from the file `path`.
status map_file(const map_request& request, const std::string& path, std::ostream& out);

// The classic model with `lens` as the effect hands it to the model for a frame (its lens data and
// coefficients), initialized.
result<std::unique_ptr<vorx_ld_plugin>> model_for_lens(const brax::lens_settings& lens);

// The kernels' state for a layer of width x height pixels mapped through `model` in `mode`, with
// the field of view of `lens` (the layer's own rectangle where it is unset), as a render sets it
// up: what warp_sample_position and warp_layer_position take.
warp_context layer_frame(const brax::lens_settings& lens, vorx_ld_plugin* model, int width,
                         int height, brax::distortion_mode mode);

}  // namespace ldw

#endif  // LDWARP_LENS_MAP_H
