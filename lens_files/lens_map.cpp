/*
 * Maps points given as lines of text through a lens model and writes one result line for each
 * point. A request's lens and its --set texts are first checked and fed to a new model; then the
 * stream is mapped either in unit coordinates, by calling the model directly, or in pixels,
 * through a warp_context and warp_sample_position(). Both routes share one line loop, which skips
 * blanks and comments and puts the source name and line number before an error. The model must be
 * fully configured and initialized before any point is mapped, and the first error ends the run
 * with earlier results already written.
 */
#include "lens_files/lens_map.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <functional>
#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

#include "lens_model/lens_settings.h"
#include "base/guarded.h"
#include "lens_files/model_factory.h"
#include "lens_files/settings.h"


namespace ldw {
namespace {

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A whole text as one finite double.
bool parse_real(const std::string& text, double& out) {
  // strtod() on an empty text stops at its start, which is also its end, so the whole-text test
  // below would accept it as 0.
  if (text.empty()) return false;
  // strtod() sets errno on a range error but does not clear it, so an old ERANGE would refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The end test refuses trailing text such as "1.5x"; isfinite() refuses "inf" and "nan", which
  // strtod() reads as numbers.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace

const std::vector<model_setting>& default_lens_settings() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. It holds the lens data only, no coefficients.
  static const std::vector<model_setting> defaults = [] {
    const brax::lens_settings lens;
    std::vector<model_setting> data;
    for (brax::lens_field f : brax::lens_data_fields)
      data.push_back({brax::model_identifier(f), brax::model_value(lens, f)});
    return data;
  }();
  return defaults;
}

result<model_setting> parse_model_setting(const std::string& text) {
  // The split is at the first '=', so in "a=b=1" the value is "b=1", which is then refused as a
  // number.
  std::size_t eq = text.find('=');
  if (eq == std::string::npos) return error{"--set \"" + text + "\": expected ID=VALUE"};
  model_setting s;
  s.identifier = trim(text.substr(0, eq));
  std::string value = trim(text.substr(eq + 1));
  if (s.identifier.empty()) return error{"--set \"" + text + "\": no identifier before '='"};
  if (!parse_real(value, s.value))
    return error{"--set \"" + text + "\": \"" + value + "\" is not a finite number"};
  return s;
}

namespace {

// Levenshtein distance, ignoring case.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  auto low = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // One row stands in for the full table: after step i, row[j] is the distance between the first i
  // characters of `a` and the first j of `b`. The starting row is the cost of inserting j
  // characters.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is saved before it is overwritten, because the next column needs it as its
      // diagonal.
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (low(a[i - 1]) != low(b[j - 1]))});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// " (did you mean \"ID\"?)" for the model's identifier nearest to `unknown`, if one is near.
std::string nearest_identifier(vorx_ld_plugin& model, const std::string& unknown) {
  // Candidates are the lens data identifiers and the names the model itself reports.
  std::vector<std::string> names;
  for (brax::lens_field f : brax::lens_data_fields)
    names.push_back(brax::model_identifier(f));
  int n = 0;
  model.get_num_parameters(n);
  char identifier[1000] = {};
  for (int i = 0; i < n; ++i)
    if (model.get_parameter_name(i, identifier)) names.push_back(identifier);
  std::string best;
  // One more than the largest distance accepted: a 12-character name may differ by 4 edits, a name
  // of up to 8 characters by 2. The strict comparison below keeps the first of equally near names.
  std::size_t best_distance = std::max<std::size_t>(2, unknown.size() / 3) + 1;
  for (const std::string& name : names) {
    const std::size_t d = edit_distance(unknown, name);
    if (d < best_distance) {
      best_distance = d;
      best = name;
    }
  }
  return best.empty() ? "" : " (did you mean \"" + best + "\"?)";
}

}  // namespace

status configure_model(vorx_ld_plugin& model, const std::vector<model_setting>& settings) {
  return configure_model(model, default_lens_settings(), settings);
}

// Looks up each identifier's type in the model, converts the value to match and sets it, then
// initializes the model once at the end. An error returns at once, leaving the values set so far
// in the model, so a model that failed here is not ready for mapping.
status configure_model(vorx_ld_plugin& model, const std::vector<model_setting>& lens,
                       const std::vector<model_setting>& settings) {
  auto set = [&](const model_setting& s) -> status {
    int type = 0;
    if (!model.get_parameter_type(s.identifier.c_str(), type))
      return error{"unknown model parameter \"" + s.identifier + "\"" +
                   nearest_identifier(model, s.identifier)};
    bool accepted = false;
    if (type == param_type_int) {
      // The range test comes before the cast to int, which is undefined for values that do not
      // fit. NaN fails the first comparison and infinity the second; the limit is symmetric, so
      // -2147483648 is refused too.
      if (s.value != std::floor(s.value) || std::fabs(s.value) > 2147483647.0)
        return error{"model parameter \"" + s.identifier + "\" takes a whole number"};
      accepted = model.set_parameter_value(s.identifier.c_str(), static_cast<int>(s.value));
    } else {
      accepted = model.set_parameter_value(s.identifier.c_str(), s.value);
    }
    if (!accepted) return error{"the model refused a value for \"" + s.identifier + "\""};
    return {};
  };
  for (const model_setting& s : lens) {
    status st = set(s);
    if (!st) return st;
  }
  // These come after the lens values, so a setting replaces the lens value of the same identifier,
  // and the last of several settings for one identifier wins.
  for (const model_setting& s : settings) {
    status st = set(s);
    if (!st) return st;
  }
  // Runs after all values are in place, so the model is initialized from the final set.
  if (!model.initialize_parameters())
    return error{"the model could not be initialized", error_kind::internal};
  return {};
}

namespace {

// Runs `line_out` on every line of `in` that is neither blank nor a comment ('#'), with the line
// trimmed and its number; what it returns goes to `out`. The first error ends the run.
status map_lines(std::istream& in, std::ostream& out, const std::string& source,
                 const std::function<result<std::string>(const std::string&, long)>& line_out) {
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    // Skipped lines count too, so the number in an error matches the line in the source.
    ++number;
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    result<std::string> mapped = line_out(text, number);
    if (!mapped) return prefixed(source + ":" + std::to_string(number) + ": ", mapped.error());
    out << *mapped;
  }
  // getline() also stops on a read failure; without this test a broken read would pass for the end
  // of the input.
  if (in.bad()) return error{"cannot read " + source, error_kind::io_failed};
  // Flushing brings out a write failure still hidden in the buffer before success is reported.
  out.flush();
  if (!out) return error{"cannot write the mapped points", error_kind::io_failed};
  return {};
}

std::string two_numbers(double a, double b) {
  char buf[80];
  // Seventeen significant digits let a double be read back unchanged. Each number takes at most 24
  // characters, so the buffer has room for both, and the newline is part of the result.
  std::snprintf(buf, sizeof buf, "%.17g %.17g\n", a, b);
  return buf;
}

}  // namespace

status map_points(vorx_ld_plugin& model, bool inverse, std::istream& in, std::ostream& out,
                  const std::string& source) {
  return map_lines(in, out, source, [&](const std::string& text, long) -> result<std::string> {
    // Fields are separated by blanks, by one comma, or by both.
    std::size_t comma = text.find(',');
    // Both stay empty when there is no separator, and parse_real() then refuses the line. A third
    // field ends up in `second`, as "2 3" from "1 2 3", and is refused there.
    std::string first, second;
    if (comma != std::string::npos) {
      first = trim(text.substr(0, comma));
      second = trim(text.substr(comma + 1));
    } else {
      std::size_t gap = text.find_first_of(" \t");
      if (gap != std::string::npos) {
        first = text.substr(0, gap);
        second = trim(text.substr(gap));
      }
    }
    double x0 = 0, y0 = 0;
    if (!parse_real(first, x0) || !parse_real(second, y0))
      return error{"expected two numbers, got \"" + text + "\""};
    // The results start as the input point, so they are never read uninitialized.
    double x1 = x0, y1 = y0;
    if (inverse)
      model.distort(x0, y0, x1, y1);
    else
      model.undistort(x0, y0, x1, y1);
    // A NaN printed as a result would read as a point; say what it is instead.
    if (!std::isfinite(x1) || !std::isfinite(y1))
      return error{"the model maps \"" + text + "\" to no finite point (" +
                   two_numbers(x1, y1).substr(0, two_numbers(x1, y1).size() - 1) +
                   "): the lens does not reach it"};
    return two_numbers(x1, y1);
  });
}

status map_pixels(const warp_context& frame, std::istream& in, std::ostream& out,
                  const std::string& source) {
  return map_lines(in, out, source, [&](const std::string& line, long) -> result<std::string> {
    std::string text = line;
    // With commas turned into blanks, "10,20" and "10, 20" read alike.
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream fields(text);
    long long x = 0, y = 0;
    std::string rest;
    // Reading `rest` succeeds only when something follows the two integers: "1 2.5" leaves ".5"
    // and is refused. The range tests protect the narrowing to A_long below.
    if (!(fields >> x >> y) || (fields >> rest) || x < INT32_MIN || x > INT32_MAX ||
        y < INT32_MIN || y > INT32_MAX)
      return error{"expected two whole pixel coordinates, got \"" + line + "\""};
    const warp_fixed_point p = warp_sample_position(frame, A_long(x), A_long(y));
    // The x coordinate alone marks a pixel with no source position; such a pixel is a normal
    // result here, not an error.
    if (p.x == warp_outside) return std::string("outside outside\n");
    // Positions are in 1/65536 of a pixel: 98304 prints as 1.5. The division is exact in a double.
    return two_numbers(p.x / 65536.0, p.y / 65536.0);
  });
}

namespace {

// Parses the --set texts, checks the resulting lens, and only then creates and configures the
// model, so unusable settings are reported before a model exists. The caller owns the returned
// model.
result<std::unique_ptr<vorx_ld_plugin>> configured_model(const map_request& request) {
  // Filled in the order of request.sets with none skipped, so settings[i] comes from
  // request.sets[i]; the search for the --set to blame relies on this.
  std::vector<model_setting> settings;
  for (const std::string& s : request.sets) {
    result<model_setting> parsed = parse_model_setting(s);
    if (!parsed) return parsed.error();
    settings.push_back(*parsed);
  }
  // The lens data and the coefficients as the effect feeds them to the model.
  std::vector<model_setting> lens = default_lens_settings();
  if (request.lens) {
    lens.clear();
    for (brax::lens_field f : brax::lens_data_fields)
      lens.push_back({brax::model_identifier(f), brax::model_value(*request.lens, f)});
    for (brax::lens_field f : brax::coefficient_fields)
      lens.push_back({brax::model_identifier(f), brax::model_value(*request.lens, f)});
  }
  // The values that would give no image are refused as a render refuses them, naming the --set
  // that gave one.
  brax::lens_settings effective = request.lens ? *request.lens : brax::lens_settings{};
  const std::string* given_by = nullptr;
  // Points in unit coordinates do not pass through the field of view.
  if (request.pixels_width <= 0) effective.fov_min = effective.fov_max = std::nullopt;
  // Applies the lens values and then the settings, the same order as configure_model(), so the
  // check sees the values that will take effect.
  for (const model_setting& s : lens)
    if (auto f = brax::field_of_model_identifier(s.identifier.c_str()))
      if (double* v = brax::number_of(effective, *f)) *v = brax::effect_value(s.value, *f);
  for (std::size_t i = 0; i < settings.size(); ++i)
    if (auto f = brax::field_of_model_identifier(settings[i].identifier.c_str()))
      if (double* v = brax::number_of(effective, *f)) *v = brax::effect_value(settings[i].value, *f);
  if (status s = check_lens_gives_image(effective, request.pixels_width, request.pixels_height);
      !s) {
    // Searches from the last setting back, since a later one overrides an earlier one for the same
    // field. The match depends on the message containing the field's effect name; when no setting
    // matches, the error is returned without a --set in front.
    for (std::size_t i = settings.size(); i-- > 0 && given_by == nullptr;) {
      auto f = brax::field_of_model_identifier(settings[i].identifier.c_str());
      if (f && s.message().find(brax::effect_name(*f)) != std::string::npos)
        given_by = &request.sets[i];
    }
    return given_by ? prefixed("--set \"" + *given_by + "\": ", s.error()) : s.error();
  }
  std::unique_ptr<vorx_ld_plugin> model = make_classic_model();
  status configured = configure_model(*model, lens, settings);
  if (!configured) return configured.error();
  return model;
}

// Maps through the kernels' arithmetic for a layer of the request's pixel size, or through the
// model in unit coordinates.
status map_stream(const map_request& request, vorx_ld_plugin& model, std::istream& in,
                  std::ostream& out, const std::string& source) {
  // A width of zero or less selects unit coordinates. There only `inverse` picks the direction;
  // the lens's mode is used for pixels alone.
  if (request.pixels_width <= 0) return map_points(model, request.inverse, in, out, source);
  if (request.pixels_height <= 0) return error{"--pixels needs a height of at least 1"};
  const brax::lens_settings lens = request.lens ? *request.lens : brax::lens_settings{};
  const bool remove = lens.mode == brax::distortion_mode::remove;
  // `inverse` flips the lens's mode: remove stays remove without it and becomes apply with it, and
  // apply becomes remove.
  const warp_context frame = layer_frame(
      lens, &model, request.pixels_width, request.pixels_height,
      remove != request.inverse ? brax::distortion_mode::remove : brax::distortion_mode::apply);
  return map_pixels(frame, in, out, source);
}

}  // namespace

warp_context layer_frame(const brax::lens_settings& lens, vorx_ld_plugin* model, int width,
                         int height, brax::distortion_mode mode) {
  // Fields not assigned below stay zero. The model remains the caller's and has to outlive the use
  // of the frame.
  warp_context frame{};
  frame.model = model;
  frame.width = width;
  frame.height = height;
  frame.distortion_mode = mode == brax::distortion_mode::remove ? 2 : 1;
  // The effect's point defaults: FOV Min the layer's top-left corner, FOV Max its size.
  frame.fov_min_x = lens.fov_min ? static_cast<float>(lens.fov_min->x) : 0.0f;
  // The two corners fall back separately: a lens with only fov_min still gets the layer's width
  // and height as its maximum.
  frame.fov_min_y = lens.fov_min ? static_cast<float>(lens.fov_min->y) : 0.0f;
  frame.fov_max_x = lens.fov_max ? static_cast<float>(lens.fov_max->x) : static_cast<float>(width);
  frame.fov_max_y = lens.fov_max ? static_cast<float>(lens.fov_max->y) : static_cast<float>(height);
  return frame;
}

result<std::unique_ptr<vorx_ld_plugin>> model_for_lens(const brax::lens_settings& lens) {
  // An otherwise default request sends the lens through the same check and configuration as a
  // mapping run.
  map_request request;
  request.lens = lens;
  return configured_model(request);
}

status map_points(const map_request& request, std::istream& in, std::ostream& out,
                  const std::string& source) {
  return guarded([&]() -> status {
    // The model is configured before any input is read, so a bad setting produces no output lines.
    result<std::unique_ptr<vorx_ld_plugin>> model = configured_model(request);
    if (!model) return model.error();
    return map_stream(request, **model, in, out, source);
  });
}

status map_file(const map_request& request, const std::string& path, std::ostream& out) {
  return guarded([&]() -> status {
    result<std::unique_ptr<vorx_ld_plugin>> model = configured_model(request);
    if (!model) return model.error();
    // Opened after the model is configured, so a bad setting is reported ahead of an unreadable
    // file. The path also serves as the source name in line errors.
    std::ifstream in(path);
    if (!in) return read_error("cannot read \"" + path + "\": no such file or not readable", path);
    return map_stream(request, **model, in, out, path);
  });
}

}  // namespace ldw
