/*
 * Makes text from elsewhere fit for one line of a message: control characters and invalid bytes
 * are escaped, repeated lines counted, long text cut and long lists shortened. utf8_length decides
 * for printable what counts as a character. library_message folds lines by their shape, joins and
 * cuts them, and passes the result through printable last, so the cut never splits an escape.
 */
#include "base/outside_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

namespace ldw {

namespace {

// The length of the UTF-8 sequence at `text[i]` when it is a whole, shortest-form one (1 for
// ASCII), else 0.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned long code = 0;
  // 0xc0 and 0xc1 could only start overlong two-byte forms and are left out, so the overlong test
  // below needs only lengths 3 and 4. For 0xc3 0xa9 the code is 3 * 64 + 41 = 233, U+00E9.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
    code = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    code = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xc0) != 0x80) return 0;
    code = (code << 6) | (t & 0x3f);
  }
  const bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  if (overlong || surrogate || code > 0x10ffff) return 0;
  return n;
}

std::string hex_escape(const char* prefix, unsigned value) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%s%02X", prefix, value);
  return buf;
}

// The line with every run of digits as one '#': lines alike but for their numbers are one shape.
std::string shape_of(std::string_view line) {
  std::string shape;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(line[i]))) {
      while (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1])))
        ++i;
      shape += '#';
    } else {
      shape += line[i];
    }
  }
  return shape;
}

std::string_view trimmed(std::string_view s) {
  // The carriage return is included so that CRLF line ends leave nothing behind.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8_length(text, i);
    if (n == 0) {
      out += hex_escape("\\x", c);
      // Only one byte is consumed, so a valid character right after a broken one is still
      // recognised.
      ++i;
      continue;
    }
    if (n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      out += hex_escape("\\u00", static_cast<unsigned char>(text[i + 1]));
    } else if (n > 1) {
      out.append(text.substr(i, n));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20 || c == 0x7f) {
      out += hex_escape("\\x", c);
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out;
}

std::string library_message(std::string_view text, std::size_t max_length) {
  // The lines in their order, each shape once with the count of the lines of that shape after it.
  std::vector<std::pair<std::string, std::size_t>> lines;
  std::map<std::string, std::size_t> by_shape;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimmed(text.substr(begin, end - begin));
    begin = end + 1;
    if (line.empty()) continue;
    // emplace keeps the entry of an earlier line of this shape, so at->second is that line's
    // index; for a new shape it is the index the line is about to get.
    auto [at, fresh] = by_shape.emplace(shape_of(line), lines.size());
    if (fresh)
      lines.emplace_back(std::string(line), 0);
    else
      ++lines[at->second].second;
  }
  std::string joined;
  for (const auto& [line, more] : lines) {
    if (!joined.empty()) joined += "; ";
    joined += line;
    if (more > 0) joined += " (and " + std::to_string(more) + " more like it)";
    // Whatever follows would be cut off anyway.
    if (joined.size() > max_length) break;
  }
  if (joined.empty()) return "unknown error";
  if (joined.size() > max_length) {
    // Cut before a character, not inside one.
    std::size_t cut = max_length;
    // With max_length 4 and "abc" followed by 0xc3 0xa9, index 4 holds a continuation byte, so cut
    // drops to 3 and "abc..." remains.
    while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xc0) == 0x80)
      --cut;
    joined = joined.substr(0, cut) + "...";
  }
  return printable(joined);
}

std::string bounded_list(const std::vector<std::string>& items, std::size_t total) {
  std::string text;
  const std::size_t shown = std::min(items.size(), list_items_shown);
  for (std::size_t i = 0; i < shown; ++i)
    text += (i == 0 ? "" : ", ") + items[i];
  // With five items given and a total of 12 this adds " and 7 more".
  if (total > shown) text += " and " + std::to_string(total - shown) + " more";
  return text;
}

}  // namespace ldw
