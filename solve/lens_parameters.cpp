/*
 * Keeps the table of parameters a solve can vary, with their names and ranges, and turns option
 * text into parameter sets, values and filmback sizes. Both option parsers trim a name and look it
 * up through parameters_named, so they accept the same names, and one name may stand for two
 * parameters. Bad text comes back as an error that quotes it. The table is indexed by
 * lens_parameter, so its rows must stay in the order of that enum.
 */
#include "solve/lens_parameters.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ldw::solve {
namespace {

constexpr parameter_info entry(brax::lens_field f, double lower, double upper) {
  return {f, brax::effect_name(f), lower, upper};
}

// The effect's sliders: model coefficients accept -10 .. 10, the centre offsets -500 .. 500 cm.
constexpr parameter_info kParameters[num_lens_parameters] = {
    entry(brax::lens_field::distortion, -10.0, 10.0),
    entry(brax::lens_field::anamorphic_squeeze, 0.25, 4.0),
    entry(brax::lens_field::curvature_x, -10.0, 10.0),
    entry(brax::lens_field::curvature_y, -10.0, 10.0),
    entry(brax::lens_field::quartic_distortion, -10.0, 10.0),
    entry(brax::lens_field::lens_center_offset_x, -500.0, 500.0),
    entry(brax::lens_field::lens_center_offset_y, -500.0, 500.0),
};

// A shorthand for both axes, accepted beside the two single offset names.
constexpr const char* kBothOffsets = "Lens Center Offset";

std::string trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  // Some character other than a blank exists here, so find_last_not_of cannot fail.
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string known_names() {
  std::string names;
  for (const parameter_info& p : kParameters)
    names += std::string(names.empty() ? "" : ", ") + "\"" + p.name + "\"";
  return names + " or \"" + kBothOffsets + "\"";
}

// The parameters a name stands for; empty for an unknown name.
std::vector<lens_parameter> parameters_named(const std::string& name) {
  if (name == kBothOffsets) return {offset_x, offset_y};
  for (int i = 0; i < num_lens_parameters; ++i)
    if (name == kParameters[i].name) return {static_cast<lens_parameter>(i)};
  return {};
}

// A finite real number filling the whole text.
bool parse_real(const std::string& text, double& value) {
  if (text.empty()) return false;
  // strtod reports overflow through errno and does not clear it on success, so a stale value would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // The end test refuses trailing text, as in "2cm"; isfinite refuses "inf" and "nan", which
  // strtod itself accepts.
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

const parameter_info& info(lens_parameter p) {
  return kParameters[p];
}

lens_values neutral_values() {
  // Default-constructed settings supply the values, so a changed effect default carries over to
  // the solve.
  const brax::lens_settings defaults;
  lens_values v{};
  for (int i = 0; i < num_lens_parameters; ++i)
    v[i] = brax::number_of(defaults, kParameters[i].field);
  return v;
}

free_set default_free_set() {
  free_set f{};
  f.fill(true);
  f[squeeze] = false;
  return f;
}

result<free_set> parse_free_set(const std::string& list) {
  // Starts empty rather than from default_free_set, so a parameter the list leaves out is held.
  free_set f{};
  std::size_t start = 0;
  // With <=, the empty piece after a trailing comma is looked up too instead of being dropped. The
  // last piece sets start to size + 1, which ends the loop.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string name = trim(list.substr(start, comma - start));
    const std::vector<lens_parameter> named = parameters_named(name);
    if (named.empty())
      return error{"--fit: \"" + name + "\" is not a parameter a solve can fit; use " +
                   known_names()};
    for (lens_parameter p : named) {
      // This also catches overlap between names: "Lens Center Offset" is refused after either of
      // its axes, since that axis is already set.
      if (f[p]) return error{"--fit: \"" + name + "\" is named twice"};
      f[p] = true;
    }
    start = comma + 1;
  }
  return f;
}

status parse_assignment(const std::string& text, lens_values& values) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos)
    return error{"--param \"" + text + "\": expected NAME=VALUE, e.g. \"Anamorphic Squeeze=2\""};
  const std::string name = trim(text.substr(0, eq));
  const std::vector<lens_parameter> named = parameters_named(name);
  if (named.empty())
    return error{"--param: \"" + name + "\" is not a parameter a solve can set; use " +
                 known_names()};
  double value = 0.0;
  if (!parse_real(trim(text.substr(eq + 1)), value))
    return error{"--param \"" + text + "\": the value is not a finite real number"};
  // "Lens Center Offset=5" sets both offsets to 5. They share one range, so an out-of-range value
  // fails on the first and `values` stays untouched.
  for (lens_parameter p : named) {
    if (value < kParameters[p].lower || value > kParameters[p].upper)
      return error{"--param \"" + text + "\": outside " + number_text(kParameters[p].lower) +
                   " .. " + number_text(kParameters[p].upper)};
    values[p] = value;
  }
  return {};
}

// Moves a value onto the 16.16 grid, whose step is 1/65536; a value the conversion refuses is
// returned unchanged.
double round_to_fixed(double value) {
  std::int32_t raw = 0;
  return brax::double_to_fixed(value, raw) ? brax::fixed_to_double(raw) : value;
}

filmback default_filmback(int image_width, int image_height) {
  // The height follows from the image's aspect: 1920 x 1080 gives 0.5625 of the width. The product
  // is a double before the division, so no integer truncation occurs, but image_width must not be
  // zero.
  const double width = brax::lens_settings{}.filmback_width_cm;
  return {width, round_to_fixed(width * image_height / image_width)};
}

result<filmback> parse_filmback(const std::string& text) {
  const std::size_t x = text.find_first_of("xX");
  double w = 0.0, h = 0.0;
  if (x == std::string::npos || !parse_real(text.substr(0, x), w) ||
      !parse_real(text.substr(x + 1), h))
    return error{"--filmback \"" + text + "\": expected WIDTHxHEIGHT in cm, e.g. 3.6x2.025"};
  // Rounding comes before the range check, so the check sees the sizes that are returned, and a
  // side that rounds to zero is refused.
  const filmback f{round_to_fixed(w), round_to_fixed(h)};
  // The effect's filmback sliders accept 0 .. 500 cm; a zero-sized filmback maps nothing.
  if (!(f.width_cm > 0.0 && f.height_cm > 0.0 && f.width_cm <= 500.0 && f.height_cm <= 500.0))
    return error{"--filmback \"" + text + "\": each side must lie above 0 and at most 500 cm"};
  return f;
}

}  // namespace ldw::solve
