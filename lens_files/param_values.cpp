/*
 * Turns parameter values given as text, JSON or plain numbers into checked param_value structs,
 * kept in maps by parameter index. Sliders and points first become 64-bit raw 16.16 numbers, are
 * range-checked at that width and only then narrowed to 32 bits; popups go through
 * popup_from_number. The text and JSON parsers end in the same checking helpers, so a value meets
 * the same limits whichever way it came. apply_lens_file and apply_assignment find the descriptor
 * by name, parse against it and write into the caller's maps, where a later write replaces an
 * earlier one. value_at and effective_value then read a value back for a frame or fall back to the
 * defaults.
 */
#include "lens_files/param_values.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/file_read.h"
#include "lens_files/excerpt.h"
#include "lens_files/fixed_point.h"
#include "lens_files/json_document.h"

namespace ldw {
namespace {

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  // Empty or all-blank input ends here; past this test a non-blank character exists, so the search
  // from the end cannot fail.
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 are where char is signed.
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string in_quotes(const std::string& s) {
  return "\"" + s + "\"";
}

error value_error(const param_descriptor& d, const std::string& what) {
  return error{"parameter " + in_quotes(d.name) + ": " + what};
}

// A raw 16.16 value checked against the slider's valid range.
result<param_value> slider_from_raw(const param_descriptor& d, std::int64_t raw,
                                    const std::string& shown) {
  // raw is still 64 bits wide, so a number too big for int32 is compared as it is and not wrapped
  // into the range. Both bounds are inclusive and are int32 themselves, which makes the cast below
  // lossless.
  if (raw < d.valid_min || raw > d.valid_max)
    return value_error(d, shown + " is outside the valid range " +
                              fixed_to_short_text(d.valid_min) + " .. " +
                              fixed_to_short_text(d.valid_max));
  param_value v;
  v.kind = param_kind::slider;
  v.slider = static_cast<std::int32_t>(raw);
  return v;
}

// One coordinate of a point: any position that fits PF_Fixed.
result<std::int32_t> coordinate_from_raw(const param_descriptor& d, std::int64_t raw,
                                         const std::string& shown) {
  // In pixels the range is -32768 up to just under 32768: -32768 has the raw value -2147483648 and
  // passes, while 32768 gives 2147483648, one above the maximum, and is refused.
  if (raw < std::numeric_limits<std::int32_t>::min() ||
      raw > std::numeric_limits<std::int32_t>::max())
    return value_error(d, shown + " is outside the range of a point coordinate " +
                              fixed_to_short_text(std::numeric_limits<std::int32_t>::min()) +
                              " .. " +
                              fixed_to_short_text(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(raw);
}

result<param_value> point_from(const param_descriptor& d, std::int64_t x_raw, std::int64_t y_raw,
                               const std::string& xs, const std::string& ys) {
  // x is checked before y, so when both are out of range the message is about x.
  result<std::int32_t> x = coordinate_from_raw(d, x_raw, xs);
  if (!x) return x.error();
  result<std::int32_t> y = coordinate_from_raw(d, y_raw, ys);
  if (!y) return y.error();
  param_value v;
  v.kind = param_kind::point;
  v.x = *x;
  v.y = *y;
  return v;
}

std::string choice_list(const param_descriptor& d) {
  std::string list;
  for (std::size_t i = 0; i < d.choices.size(); ++i) {
    // Numbers the choices from 1, as the user has to type them: two choices A and B give "A" (1),
    // "B" (2).
    if (i) list += ", ";
    list += in_quotes(d.choices[i]) + " (" + std::to_string(i + 1) + ")";
  }
  return list;
}

result<param_value> popup_from_number(const param_descriptor& d, std::int64_t n,
                                      const std::string& shown) {
  // Callers pass 0 for a number too large to convert and rely on this lower bound to refuse it;
  // `shown` still carries what the user wrote.
  if (n < 1 || n > static_cast<std::int64_t>(d.choices.size()))
    return value_error(d, shown + " is not a choice; choose " + choice_list(d));
  param_value v;
  v.kind = param_kind::popup;
  v.choice = static_cast<int>(n);
  return v;
}

// Levenshtein distance, ignoring case.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  const std::string x = lower(a), y = lower(b);
  // A single row is enough: after pass i, row[j] is the distance between the first i characters of
  // x and the first j of y. It starts as the distance from the empty string, which is j
  // insertions.
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // Keeps the previous row's entry at j - 1, which row[j - 1] no longer holds once it has been
    // overwritten in this pass.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t up = row[j];
      // The cheapest of dropping a character of x, inserting one of y, or replacing, which costs 0
      // when the two are equal. Swapped letters count as two edits, so "mni" is 2 away from "min".
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] != y[j - 1])});
      diagonal = up;
    }
  }
  return row[y.size()];
}

}  // namespace

// The pointer returned points into `table`, so the table must outlive it and must not be resized
// meanwhile. Only the first loop can succeed; the later passes just choose which suggestion the
// error carries.
result<const param_descriptor*> find_param(const param_table& table, const std::string& name) {
  for (const param_descriptor& d : table)
    if (d.name == name) return &d;
  for (const param_descriptor& d : table)
    if (lower(d.name) == lower(trim(name)))
      return error{"unknown parameter " + in_quotes(text_excerpt(name)) + " (did you mean " +
                   in_quotes(d.name) + "?)"};
  // Else the nearest name, if it is near: a few letters wrong, missing or extra.
  const param_descriptor* nearest = nullptr;
  // One more than the largest distance accepted, because the test below is strict. A 15-letter
  // name gets max(2, 5) + 1 = 6 and so allows 5 edits; a 4-letter name gets 3 and allows 2. Of
  // equally near names the first in the table is kept.
  std::size_t best = std::max<std::size_t>(2, trim(name).size() / 3) + 1;
  for (const param_descriptor& d : table) {
    const std::size_t distance = edit_distance(trim(name), d.name);
    if (distance < best) {
      best = distance;
      nearest = &d;
    }
  }
  if (nearest != nullptr)
    return error{"unknown parameter " + in_quotes(text_excerpt(name)) + " (did you mean " +
                 in_quotes(nearest->name) + "?)"};
  return error{"unknown parameter " + in_quotes(text_excerpt(name)) +
               "; `ldwarp params` lists them"};
}

result<param_value> parse_param_text(const param_descriptor& d, const std::string& raw_text) {
  std::string text = trim(raw_text);
  switch (d.kind) {
    case param_kind::slider: {
      result<std::int64_t> raw = decimal_to_fixed(text);
      if (!raw) return value_error(d, raw.message());
      return slider_from_raw(d, *raw, text_excerpt(text));
    }
    case param_kind::point: {
      // Exactly one comma is required. "1,5" is therefore the point x = 1, y = 5 and not a decimal
      // number, and "1,2,3" is refused.
      std::size_t comma = text.find(',');
      if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos)
        return value_error(
            d, in_quotes(text_excerpt(text)) + " is not a point; write X,Y in layer pixels");
      std::string xs = trim(text.substr(0, comma));
      std::string ys = trim(text.substr(comma + 1));
      result<std::int64_t> x = decimal_to_fixed(xs);
      if (!x) return value_error(d, x.message() + " in point " + in_quotes(text_excerpt(text)));
      result<std::int64_t> y = decimal_to_fixed(ys);
      if (!y) return value_error(d, y.message() + " in point " + in_quotes(text_excerpt(text)));
      return point_from(d, *x, *y, text_excerpt(xs), text_excerpt(ys));
    }
    case param_kind::popup: {
      // Choice texts are tried before numbers, so a choice whose text is itself a number wins over
      // a position: with the choices "2" and "1", the text "1" selects choice 2.
      for (std::size_t i = 0; i < d.choices.size(); ++i)
        if (lower(d.choices[i]) == lower(text)) return popup_from_number(d, int(i) + 1, text);
      // Only digits reach std::stoll, and at most nine of them, so it cannot throw. Longer digit
      // strings are passed as 0, which popup_from_number refuses, and a sign or decimal point
      // fails the digit test and gets the message below.
      if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
          }))
        return popup_from_number(d, text.size() > 9 ? 0 : std::stoll(text), text_excerpt(text));
      return value_error(
          d, in_quotes(text_excerpt(text)) + " is not a choice; choose " + choice_list(d));
    }
  }
  // Reached only if kind holds none of the enumerators, since each case above returns.
  return value_error(d, "unsupported parameter kind");
}

result<param_value> parse_param_json(const param_descriptor& d, const nlohmann::json& value) {
  // Strings take the text route for every kind, so "35" works for a slider and "10,20" for a point
  // in JSON too.
  if (value.is_string()) return parse_param_text(d, value.get<std::string>());
  auto number_to_fixed = [](const nlohmann::json& n) -> result<std::int64_t> {
    if (n.is_number_integer()) {
      // 2^37 * 65536 stays well inside int64; beyond that no range accepts it anyway, and a real
      // number of that size is refused in the same words. Compared without negating, since the
      // most negative int64 has no positive counterpart.
      constexpr std::int64_t limit = std::int64_t{1} << 37;
      // Unsigned numbers are compared as uint64, because one above the int64 maximum would change
      // its value if read as int64.
      const bool too_large = n.is_number_unsigned()
                                 ? n.get<std::uint64_t>() > static_cast<std::uint64_t>(limit)
                                 : n.get<std::int64_t>() > limit || n.get<std::int64_t>() < -limit;
      if (too_large) return error{"number too large"};
      // Whole numbers are scaled in integer arithmetic and need no rounding: 35 becomes 2293760.
      // At the limit the product is 2^53.
      return n.get<std::int64_t>() * 65536;
    }
    return double_to_fixed(n.get<double>());
  };
  switch (d.kind) {
    case param_kind::slider: {
      if (!value.is_number())
        return value_error(d, "expected a number, got " + json_excerpt(value));
      result<std::int64_t> raw = number_to_fixed(value);
      if (!raw) return value_error(d, raw.message() + ": " + json_excerpt(value));
      return slider_from_raw(d, *raw, json_excerpt(value));
    }
    case param_kind::point: {
      // The order of the tests matters: the array and its size must be confirmed before value[0]
      // and value[1] are touched, as indexing a const JSON array past its end is undefined.
      if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number())
        return value_error(d, "expected [x, y] in layer pixels, got " + json_excerpt(value));
      result<std::int64_t> x = number_to_fixed(value[0]);
      if (!x) return value_error(d, x.message() + ": " + json_excerpt(value));
      result<std::int64_t> y = number_to_fixed(value[1]);
      if (!y) return value_error(d, y.message() + ": " + json_excerpt(value));
      return point_from(d, *x, *y, json_excerpt(value[0]), json_excerpt(value[1]));
    }
    case param_kind::popup: {
      // A real number is refused even when it is whole, so 2 is a choice and 2.0 is not.
      if (!value.is_number_integer())
        return value_error(d, json_excerpt(value) + " is not a choice; choose " + choice_list(d));
      // A large unsigned number becomes 0, which popup_from_number refuses, so no value beyond
      // int64 is ever converted. Negative numbers take the other branch and fail the same lower
      // bound.
      std::int64_t n = value.is_number_unsigned() && value.get<std::uint64_t>() > 1000
                           ? 0
                           : value.get<std::int64_t>();
      return popup_from_number(d, n, json_excerpt(value));
    }
  }
  return value_error(d, "unsupported parameter kind");
}

// Wrapping the number as JSON sends it through the checks and messages that a lens file's value
// gets.
result<param_value> param_from_number(const param_descriptor& d, double value) {
  return parse_param_json(d, nlohmann::json(value));
}

result<param_value> param_from_point(const param_descriptor& d, double x, double y) {
  return parse_param_json(d, nlohmann::json::array({x, y}));
}

// The int stays an integer in JSON, which the popup case requires.
result<param_value> param_from_choice(const param_descriptor& d, int choice) {
  return parse_param_json(d, nlohmann::json(choice));
}

param_value value_at(const param_keys& keys, int frame) {
  // Finds the first key strictly after `frame`, so a key exactly on the frame is the one before
  // `after` and yields its own value.
  auto after = keys.upper_bound(frame);
  if (after == keys.begin()) return after->second;
  auto at = std::prev(after);
  if (after == keys.end() || at->second.kind == param_kind::popup) return at->second;
  // Held in 64 bits because the distance between two int frames can exceed the range of int.
  const std::int64_t f0 = at->first, f1 = after->first;
  // r0 + (r1 - r0) (frame - f0) / (f1 - f0), rounded half away from zero, exactly.
  auto lerp = [&](std::int32_t r0, std::int32_t r1) {
    // Both factors can approach 2^32, so their product can exceed int64; hence the 128-bit
    // arithmetic.
    const __int128 num = static_cast<__int128>(std::int64_t{r1} - r0) * (frame - f0);
    const __int128 den = f1 - f0;
    __int128 q = num / den, r = num % den;
    // Division truncates toward zero and the remainder takes the sign of num, so the step away
    // from zero follows that sign. From 0 to 5 over two frames, frame 1 has num = 5, den = 2, q =
    // 2, r = 1 and gives 3; from 0 to -5 it gives -3.
    if (2 * (r < 0 ? -r : r) >= den) q += num < 0 ? -1 : 1;
    return static_cast<std::int32_t>(r0 + q);
  };
  param_value v = at->second;
  // All three fields are interpolated whatever the kind; those the kind does not use are 0 in
  // parsed keys and stay 0.
  v.slider = lerp(at->second.slider, after->second.slider);
  v.x = lerp(at->second.x, after->second.x);
  v.y = lerp(at->second.y, after->second.y);
  return v;
}

status apply_assignment(const param_table& table, const std::string& assignment,
                        param_settings& settings, int* index) {
  // The first '=' splits the text, so a value may contain further ones.
  std::size_t eq = assignment.find('=');
  if (eq == std::string::npos)
    return error{"--param " + in_quotes(text_excerpt(assignment)) + ": expected NAME=VALUE"};
  std::string name = trim(assignment.substr(0, eq));
  result<const param_descriptor*> d = find_param(table, name);
  if (!d) return d.error();
  result<param_value> v = parse_param_text(**d, assignment.substr(eq + 1));
  if (!v) return v.error();
  // Written only after both name and value have passed, so a failed assignment leaves `settings`
  // and `index` as they were.
  settings[(*d)->index] = *v;
  if (index != nullptr) *index = (*d)->index;
  return {};
}

status apply_lens_file(const param_table& table, const std::string& path, param_settings& settings,
                       keyed_settings* keyed) {
  // Members are written to `settings` and `keyed` as they are read, so an error partway leaves the
  // earlier ones applied. A caller that needs all or nothing passes copies.
  result<std::string> text =
      read_bounded_file(path, max_lens_file_bytes, "cannot open lens file " + in_quotes(path));
  if (!text) return text.error();
  // The tree is built only when it fits in memory (json_document.h).
  result<json_document> parsed = json_document::parse(*text, memory_for_settings());
  if (!parsed) {
    error e = parsed.error();
    if (e.kind != error_kind::out_of_memory)
      e.message = text_excerpt(e.message, 4 * excerpt_length);
    return prefixed("lens file " + in_quotes(path) + ": ", e);
  }
  const nlohmann::json& doc = parsed->root();
  // The parser keeps the last of two equal keys without a word; a lens file that sets one
  // parameter twice is refused instead.
  const std::optional<std::string>& repeated = parsed->repeated_key();
  if (!doc.is_object())
    return error{"lens file " + in_quotes(path) + ": expected a JSON object of parameter values"};
  if (repeated)
    return error{"lens file " + in_quotes(path) + ": " + in_quotes(text_excerpt(*repeated)) +
                 " is given more than once"};
  // Members come in sorted name order, not file order, so with several bad members the error names
  // the first by name.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    result<const param_descriptor*> d = find_param(table, it.key());
    if (!d) return prefixed("lens file " + in_quotes(path) + ": ", d.error());
    if (it.value().is_object()) {
      const std::string where = "lens file " + in_quotes(path) + ": " + in_quotes(it.key());
      if (keyed == nullptr) return error{where + ": values keyed by frame are not taken here"};
      // An empty list of keys must not be stored, because value_at needs at least one.
      if (it.value().empty()) return error{where + ": no keys"};
      param_keys keys;
      for (auto key = it.value().begin(); key != it.value().end(); ++key) {
        const std::string& name = key.key();
        char* end = nullptr;
        // std::strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise
        // be taken for this key's.
        errno = 0;
        const long frame = std::strtol(name.c_str(), &end, 10);
        // std::strtol skips leading blanks and stops quietly at the first character it cannot use,
        // so both are tested here: " 10" and "10a" are refused. The INT32 limits make the later
        // cast to int lossless.
        if (name.empty() || *end != '\0' || errno == ERANGE || frame < INT32_MIN ||
            frame > INT32_MAX || std::isspace(static_cast<unsigned char>(name[0])))
          return error{where + ": key " + in_quotes(name) + " is not a frame number"};
        result<param_value> v = parse_param_json(**d, key.value());
        if (!v) return prefixed(where + " at frame " + name + ": ", v.error());
        // Different JSON keys can mean the same frame: "1" and "01" both read as frame 1, and the
        // second is refused here.
        if (!keys.emplace(int(frame), *v).second)
          return error{where + ": frame " + std::to_string(frame) + " is keyed twice"};
      }
      // A parameter is either plain or keyed, so storing it in one map removes it from the other;
      // the plain branch below does the reverse.
      settings.erase((*d)->index);
      (*keyed)[(*d)->index] = std::move(keys);
      continue;
    }
    result<param_value> v = parse_param_json(**d, it.value());
    if (!v) return prefixed("lens file " + in_quotes(path) + ": ", v.error());
    settings[(*d)->index] = *v;
    if (keyed != nullptr) keyed->erase((*d)->index);
  }
  return {};
}

result<param_settings> collect_settings(const param_table& table, const std::string& lens_file,
                                        const std::vector<std::string>& assignments) {
  param_settings settings;
  if (!lens_file.empty()) {
    // No `keyed` map is passed, so a lens file with values keyed by frame is an error on this
    // route.
    status s = apply_lens_file(table, lens_file, settings);
    if (!s) return s.error();
  }
  for (const std::string& a : assignments) {
    status s = apply_assignment(table, a, settings);
    if (!s) return s.error();
  }
  return settings;
}

std::int32_t point_default_pixels(std::int32_t percent, int layer_size) {
  // percent is 16.16 and so is the result: raw pixels = percent * size / 100.
  std::int64_t num = static_cast<std::int64_t>(percent) * layer_size;
  std::int64_t q = num / 100;
  std::int64_t r = num % 100;
  // Adds the rounding that truncation left out. A raw percent of 1 on a size of 50 gives num = 50,
  // q = 0, r = 50, and 2 * 50 >= 100 makes it 1; with -1 it becomes -1.
  if (2 * std::llabs(r) >= 100) q += num < 0 ? -1 : 1;
  return static_cast<std::int32_t>(q);
}

param_value effective_value(const param_descriptor& d, const param_settings& settings,
                            int layer_width, int layer_height) {
  // A stored value is returned unchanged. Otherwise the defaults for all kinds are filled in, and
  // kind tells the reader which field counts.
  auto it = settings.find(d.index);
  if (it != settings.end()) return it->second;
  param_value v;
  v.kind = d.kind;
  v.slider = d.slider_default;
  v.x = point_default_pixels(d.x_default_percent, layer_width);
  v.y = point_default_pixels(d.y_default_percent, layer_height);
  v.choice = d.popup_default;
  return v;
}

}  // namespace ldw
