#include "lens_files/excerpt.h"

#include <nlohmann/json.hpp>

#include "base/outside_text.h"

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
  if (text.size() <= length) return printable(text);
  // Cut before a character, not inside one.
  std::size_t cut = length;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
    --cut;
  return printable(std::string_view(text).substr(0, cut)) + "...";
}

std::string json_excerpt(const nlohmann::json& value) {
  std::string out;
  append_json(value, out, excerpt_length);
  if (out.size() > excerpt_length) {
    out.resize(excerpt_length);
    out += "...";
  }
  // dump() writes control characters as JSON escapes; a key or a string cut short, or bytes that
  // are not UTF-8, still need escaping.
  return printable(out);
}

}  // namespace ldw
