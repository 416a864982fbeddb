/*
 * Turns the command line's texts into a solve: the choices are parsed first, then the single
 * source is read and handed to the solver that fits it. An error at any step is returned at once,
 * so a mistyped choice is reported before any source file is opened.
 */
#include "solve/solve_request.h"

#include <optional>
#include <utility>

#include "base/image_size.h"
#include "solve/chessboard.h"
#include "solve/lens_parameters.h"
#include "solve/opencv_calibration.h"
#include "solve/point_file.h"

namespace ldw::solve {

namespace {

// The solve of the source the request names.
result<solve_outcome> solve_source(const solve_request& o, const solve_choices& choices) {
  // The sources are tried in the order chessboard, calibration, points, and the first one named is
  // used. source_name tests in the same order and must keep doing so, or the report would name
  // another source than the one solved.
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
  // Reached only with a point file named, since solve_from has turned away a request without any
  // source. The pairs carry no image size, so it has to come from the request.
  result<std::pair<int, int>> size = parse_image_size(o.size);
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
  // A text left empty keeps the default that solve_choices starts with; the film back below works
  // the same way.
  if (!o.fit.empty()) {
    result<free_set> free = parse_free_set(o.fit);
    if (!free) return free.error();
    choices.free = *free;
  }
  for (const std::string& p : o.params) {
    // Each assignment is written into the same start values, so they add up over the loop.
    status s = parse_assignment(p, choices.start);
    if (!s) return s.error();
  }
  if (!o.filmback.empty()) {
    result<filmback> parsed = parse_filmback(o.filmback);
    if (!parsed) return parsed.error();
    choices.film = *parsed;
  }
  choices.holdout = o.holdout;
  return solve_source(o, choices);
}

const char* source_name(const solve_request& o) {
  return !o.chessboard.empty() ? "chessboard" : !o.opencv.empty() ? "opencv" : "points";
}

}  // namespace ldw::solve
