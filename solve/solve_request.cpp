#include "solve/solve_request.h"

#include <optional>
#include <utility>

#include "solve/chessboard.h"
#include "solve/lens_parameters.h"
#include "solve/opencv_calibration.h"
#include "solve/point_file.h"

namespace ldw::solve {

namespace {

result<std::pair<int, int>> parse_size(const std::string& text) {
  const std::size_t x = text.find_first_of("xX");
  auto bad = [&] {
    return error{"--size \"" + text + "\": expected WIDTHxHEIGHT in pixels, e.g. 1920x1080"};
  };
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return bad();
  const std::string w = text.substr(0, x), h = text.substr(x + 1);
  if (w.find_first_not_of("0123456789") != std::string::npos ||
      h.find_first_not_of("0123456789") != std::string::npos || w.size() > 6 || h.size() > 6)
    return bad();
  const int width = std::stoi(w), height = std::stoi(h);
  if (width < 1 || height < 1) return bad();
  return std::pair{width, height};
}

// The solve of the source the request names.
result<solve_outcome> solve_source(const solve_request& o, const solve_choices& choices) {
  if (!o.chessboard.empty()) {
    result<board_size> size = parse_board_size(o.chessboard);
    if (!size) return size.error();
    if (o.images.empty())
      return error{
          "--chessboard needs the images of the board after it, e.g. "
          "--chessboard 9x6 view1.png view2.png"};
    std::vector<board_view> views;
    for (const std::string& path : o.images)
      views.push_back({path, std::nullopt, ""});
    return solve_chessboard(views, *size, choices);
  }
  if (!o.images.empty())
    return error{"images are given only with --chessboard: \"" + o.images.front() + "\""};
  if (!o.opencv.empty()) {
    result<opencv_calibration> c = read_opencv_calibration(o.opencv);
    if (!c) return c.error();
    return solve_opencv(*c, "\"" + o.opencv + "\"", choices);
  }
  result<std::pair<int, int>> size = parse_size(o.size);
  if (!size) return size.error();
  result<std::vector<point_pair>> pairs = read_point_file(o.points);
  if (!pairs) return pairs.error();
  return solve_points(*pairs, {size->first, size->second}, choices);
}

}  // namespace

result<solve_outcome> solve_from(const solve_request& o) {
  if (o.chessboard.empty() && o.opencv.empty() && o.points.empty())
    return error{
        "solve needs a source: --chessboard COLSxROWS IMAGE..., --opencv FILE or "
        "--points FILE --size WxH"};
  solve_choices choices;
  if (!o.fit.empty()) {
    result<free_set> free = parse_free_set(o.fit);
    if (!free) return free.error();
    choices.free = *free;
  }
  for (const std::string& p : o.params) {
    status s = parse_assignment(p, choices.start);
    if (!s) return s.error();
  }
  if (!o.filmback.empty()) {
    result<filmback> parsed = parse_filmback(o.filmback);
    if (!parsed) return parsed.error();
    choices.film = *parsed;
  }
  return solve_source(o, choices);
}

}  // namespace ldw::solve
