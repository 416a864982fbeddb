#include "lens_files/excerpt.h"

#include <nlohmann/json.hpp>

namespace ldw {
namespace {

// Appends the JSON text of `value` to `out` until `out` holds more than `budget` characters.
// Every level of nesting appends its bracket before it descends, so the depth of recursion never
// exceeds the budget. A scalar is written whole: dump() of a scalar does not recurse.
void append_json(const nlohmann::json& value, std::string& out, std::size_t budget) {
  if (out.size() > budget) return;
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const nlohmann::json& element : value) {
      if (out.size() > budget) return;
      if (!first) out += ',';
      first = false;
      append_json(element, out, budget);
    }
    out += ']';
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (out.size() > budget) return;
      if (!first) out += ',';
      first = false;
      out += nlohmann::json(it.key()).dump();
      out += ':';
      append_json(it.value(), out, budget);
    }
    out += '}';
  } else {
    out += value.dump();
  }
}

}  // namespace

std::string text_excerpt(const std::string& text, std::size_t length) {
  if (text.size() <= length) return text;
  return text.substr(0, length) + "...";
}

std::string json_excerpt(const nlohmann::json& value) {
  std::string out;
  append_json(value, out, excerpt_length);
  if (out.size() > excerpt_length) {
    out.resize(excerpt_length);
    out += "...";
  }
  return out;
}

}  // namespace ldw
