/*
 * Parses text lines of four numbers into point pairs, stopping at the first malformed line with an
 * error that gives its number. Opening a file by path is kept apart from parsing, which works on
 * any stream.
 */
#include "solve/point_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace ldw::solve {

result<std::vector<point_pair>> read_point_pairs(std::istream& in, const std::string& source) {
  std::vector<point_pair> pairs;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    // Skipped lines count too, so the number in an error matches the one an editor shows.
    ++line;
    for (char& ch : text)
      if (ch == ',' || ch == '\t' || ch == '\r') ch = ' ';
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos || text[first] == '#') continue;
    double v[4] = {};
    int count = 0;
    const char* p = text.c_str();
    bool bad = false;
    while (true) {
      while (*p == ' ')
        ++p;
      if (*p == '\0') break;
      // strtod sets errno on overflow or underflow but never clears it.
      errno = 0;
      char* end = nullptr;
      const double value = std::strtod(p, &end);
      // Refuses "abc", "12px", "nan" and 1e999; a fifth number stops here before it could be
      // written past v[3].
      if (end == p || errno != 0 || !std::isfinite(value) || (*end != ' ' && *end != '\0') ||
          count == 4) {
        bad = true;
        break;
      }
      v[count++] = value;
      p = end;
    }
    if (bad || count != 4)
      return error{source + ", line " + std::to_string(line) +
                   ": expected four numbers, XD YD XU YU (a distorted position, then the "
                   "undistorted position it maps to, in pixels)"};
    pairs.push_back({{v[0], v[1]}, {v[2], v[3]}});
  }
  // getline ends the loop alike at the end of the input and on a read error; only bad() tells them
  // apart.
  if (in.bad()) return error{"cannot read " + source, error_kind::io_failed};
  return pairs;
}

result<std::vector<point_pair>> read_point_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return read_error("cannot read \"" + path + "\": no such file or not readable", path);
  return read_point_pairs(in, "\"" + path + "\"");
}

}  // namespace ldw::solve
