// The effect's parameter table as `ldwarp params` shows it: a text table, or a JSON array.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "lens_files/fixed_point.h"
#include "lens_files/param_listing.h"

namespace ldw {
namespace {

// The switch has no default case, so a value outside the three kinds falls through to "?".
const char* kind_name(param_kind k) {
  switch (k) {
    case param_kind::slider:
      return "slider";
    case param_kind::point:
      return "point";
    case param_kind::popup:
      return "popup";
  }
  return "?";
}

// One row of the text table, its trailing blanks cut.
std::string row(const char* index, const char* name, const char* kind, const char* dflt,
                const char* valid, const char* slider, const char* precision) {
  char line[512];
  // Widths are minimums: a longer cell, such as a popup's choices in the 14-wide column, pushes
  // the rest of its row right. Text beyond 511 characters is cut.
  std::snprintf(line, sizeof line, "%-5s  %-26s  %-6s  %-26s  %-14s  %-14s  %s", index, name, kind,
                dflt, valid, slider, precision);
  std::string text = line;
  // Cells left empty still get padded, hence the cut. For an all-blank row npos + 1 wraps to 0 and
  // everything goes.
  text.erase(text.find_last_not_of(' ') + 1);
  return text + "\n";
}

}  // namespace

std::string parameters_json(const param_table& table) {
  nlohmann::json list = nlohmann::json::array();
  for (const param_descriptor& d : table) {
    nlohmann::json p = {{"index", d.index}, {"name", d.name}, {"type", kind_name(d.kind)}};
    if (d.kind == param_kind::slider) {
      // Stored values are 16.16 fixed point; the floating divisor keeps the fraction, so raw 98304
      // gives 1.5.
      p["default"] = d.slider_default / 65536.0;
      p["default_raw"] = d.slider_default;
      p["valid"] = {d.valid_min / 65536.0, d.valid_max / 65536.0};
      p["slider"] = {d.slider_min / 65536.0, d.slider_max / 65536.0};
      p["precision"] = d.precision;
    } else if (d.kind == param_kind::point) {
      p["default_percent"] = {d.x_default_percent / 65536.0, d.y_default_percent / 65536.0};
    } else {
      // Counted from 1, while the choices array below counts from 0: a default of 2 means
      // choices[1].
      p["default"] = d.popup_default;
      p["choices"] = d.choices;
    }
    list.push_back(p);
  }
  // nlohmann::json sorts object keys by name, so the printed order differs from the order set
  // above; the array keeps the table's order.
  return list.dump(2) + "\n";
}

// Cells that a kind doesn't set stay empty, which keeps the later columns in place.
std::string parameters_text(const param_table& table) {
  std::string text = row("index", "name", "type", "default", "valid", "slider", "precision");
  for (const param_descriptor& d : table) {
    std::string dflt, valid, slider, precision;
    if (d.kind == param_kind::slider) {
      dflt = fixed_to_exact_text(d.slider_default);
      valid = fixed_to_short_text(d.valid_min) + " .. " + fixed_to_short_text(d.valid_max);
      slider = fixed_to_short_text(d.slider_min) + " .. " + fixed_to_short_text(d.slider_max);
      precision = std::to_string(d.precision);
    } else if (d.kind == param_kind::point) {
      dflt = fixed_to_short_text(d.x_default_percent) + "%, " +
             fixed_to_short_text(d.y_default_percent) + "% of the layer";
    } else {
      // The range check guards the index below; a default outside the choices leaves the cell
      // blank.
      if (d.popup_default >= 1 && d.popup_default <= int(d.choices.size()))
        dflt = std::to_string(d.popup_default) + " \"" + d.choices[d.popup_default - 1] + "\"";
      // Numbered from 1 to match the default: choices A and B give 1 "A", 2 "B".
      for (std::size_t i = 0; i < d.choices.size(); ++i)
        valid += (i ? ", " : "") + std::to_string(i + 1) + " \"" + d.choices[i] + "\"";
    }
    // The temporary string behind the index lives until the full expression ends, so its pointer
    // stays valid throughout the call.
    text += row(std::to_string(d.index).c_str(), d.name.c_str(), kind_name(d.kind), dflt.c_str(),
                valid.c_str(), slider.c_str(), precision.c_str());
  }
  return text;
}

}  // namespace ldw
