#include "solve_command.h"

#include <cstdio>
#include <iostream>
#include <optional>

#include "messages.h"
#include "solve/chessboard.h"
#include "solve/lens_file.h"
#include "solve/lens_fit.h"
#include "solve/lens_parameters.h"
#include "solve/opencv_calibration.h"
#include "solve/point_file.h"

namespace {

using namespace ldw::solve;
using ldw_cli::fail;
using ldw_cli::warn;

// Above this the fit is reported as beyond what the model can represent: a careful chessboard
// shot leaves corner noise of a few tenths of a pixel at most.
constexpr double kRepresentable_px = 0.5;
// Grid of OpenCV's mapping: positions across the frame, every 1/64 of its width or so.
constexpr int kOpenCVColumns = 65;

std::string number(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

ldw::result<std::pair<int, int>> parse_size(const std::string& text) {
  const std::size_t x = text.find_first_of("xX");
  auto bad = [&] {
    return ldw::error{"--size \"" + text + "\": expected WIDTHxHEIGHT in pixels, e.g. 1920x1080"};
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

// What the three sources give the fit.
struct observations {
  pixel_frame frame;
  std::vector<board_corners> boards;  // chessboard
  std::vector<point_pair> pairs;      // OpenCV calibration, point file
  std::string summary;
  std::optional<opencv_calibration> calibration;
};

ldw::result<observations> observe(const solve_options& o) {
  observations obs;
  if (!o.chessboard.empty()) {
    ldw::result<board_size> size = parse_board_size(o.chessboard);
    if (!size) return ldw::error{size.message()};
    if (o.images.empty())
      return ldw::error{
          "--chessboard needs the images of the board after it, e.g. "
          "--chessboard 9x6 view1.png view2.png"};
    ldw::result<board_search> search = find_boards(o.images, *size);
    if (!search) return ldw::error{search.message()};
    // With no board anywhere the one error line names the images; otherwise each one skipped
    // gets a warning of its own.
    if (search->boards.empty()) {
      std::string names;
      for (const std::string& path : search->not_found)
        names += (names.empty() ? "\"" : ", \"") + path + "\"";
      return ldw::error{"no " + o.chessboard + " board found in any of the " +
                        std::to_string(o.images.size()) + " images (" + names +
                        "); the count is of inner corners, and the whole board must show"};
    }
    for (const std::string& path : search->not_found)
      warn("no " + o.chessboard + " board found in \"" + path + "\"; skipped");
    obs.frame = {search->width, search->height};
    obs.boards = std::move(search->boards);
    const std::size_t corners =
        obs.boards.size() * static_cast<std::size_t>(size->columns) * size->rows;
    obs.summary = "chessboard " + o.chessboard + ": found in " + std::to_string(obs.boards.size()) +
                  " of " + std::to_string(o.images.size()) + " images, " + std::to_string(corners) +
                  " corners";
    return obs;
  }
  if (!o.images.empty())
    return ldw::error{"images are given only with --chessboard: \"" + o.images.front() + "\""};
  if (!o.opencv.empty()) {
    ldw::result<opencv_calibration> c = read_opencv_calibration(o.opencv);
    std::size_t grid = 0;
    if (!c) return ldw::error{c.message()};
    obs.frame = {c->width, c->height};
    obs.pairs = opencv_mapping(*c, kOpenCVColumns, &grid);
    // Where OpenCV cannot invert its own distortion over most of the frame, no fit says much.
    if (2 * obs.pairs.size() < grid)
      return ldw::error{"OpenCV's distortion in \"" + o.opencv + "\" cannot be inverted over " +
                        "most of the frame (" + std::to_string(obs.pairs.size()) + " of " +
                        std::to_string(grid) + " positions)"};
    obs.summary = "OpenCV calibration " + std::to_string(c->width) + "x" +
                  std::to_string(c->height) + ": its mapping at " +
                  std::to_string(obs.pairs.size()) + " positions over the frame";
    obs.calibration = *c;
    return obs;
  }
  ldw::result<std::pair<int, int>> size = parse_size(o.size);
  if (!size) return ldw::error{size.message()};
  ldw::result<std::vector<point_pair>> pairs = read_point_file(o.points);
  if (!pairs) return ldw::error{pairs.message()};
  obs.frame = {size->first, size->second};
  obs.pairs = std::move(*pairs);
  obs.summary = "points: " + std::to_string(obs.pairs.size()) + " pairs";
  return obs;
}

void report(const observations& obs, const fit_setup& setup, const fit_result& r,
            const std::string& out) {
  std::cout << obs.summary << "\n";
  std::cout << "residual: RMS " << number("%.4f", r.rms_px) << " px, max "
            << number("%.4f", r.max_px) << " px over " << r.residual_count
            << (obs.boards.empty() ? " positions" : " distances of corners from their lines")
            << "\n";
  auto row = [](const std::string& name, const std::string& value, const std::string& note) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-24s %-20s %s", name.c_str(), value.c_str(), note.c_str());
    std::string text = line;
    text.erase(text.find_last_not_of(' ') + 1);
    std::cout << text << "\n";
  };
  row("Filmback Width cm", number("%.10g", r.solved.film.width_cm), "");
  row("Filmback Height cm", number("%.10g", r.solved.film.height_cm), "");
  for (int i = 0; i < num_lens_parameters; ++i) {
    const lens_parameter p = static_cast<lens_parameter>(i);
    std::string note = "held";
    if (setup.free[i])
      note = r.determined ? "fitted, +/- " + number("%.2g", r.deviation[i]) : "fitted";
    row(info(p).name, number("%.10g", r.solved.values[i]), note);
  }
  std::cout << "wrote " << out << "\n";
}

void warnings(const observations& obs, const fit_result& r) {
  if (!r.determined)
    warn(
        "the observations do not determine every free parameter: fit fewer (--fit), or add "
        "views of the board at other angles and places in the frame");
  for (lens_parameter p : r.at_bound)
    warn(std::string("\"") + info(p).name + "\" ended on a bound of its range");
  if (r.max_px > kRepresentable_px) {
    std::string why;
    if (obs.calibration && obs.calibration->tangential())
      why = "; the calibration has tangential terms (p1 = " +
            number("%g", obs.calibration->distortion[2]) +
            ", p2 = " + number("%g", obs.calibration->distortion[3]) +
            "), which the model does not have";
    warn("the lens lies outside what the model can represent: the residual reaches " +
         number("%.3g", r.max_px) + " px" + why);
  }
}

}  // namespace

CLI::App* add_solve_command(CLI::App& app, solve_options& o) {
  CLI::App* cmd = app.add_subcommand(
      "solve",
      "Solve a lens file (effect parameters by name) from chessboard views, an OpenCV "
      "calibration or point pairs, and print the fit's residual and coefficients");
  cmd->add_option("OUT", o.out, "Lens file to write (JSON), for render --lens")->required();
  cmd->add_option("IMAGES", o.images, "Views of the chessboard (with --chessboard)");
  CLI::Option* board =
      cmd->add_option("--chessboard", o.chessboard,
                      "Inner corners of the board, COLSxROWS (a board of 10 x 7 squares is 9x6); "
                      "its images follow OUT");
  CLI::Option* opencv = cmd->add_option(
      "--opencv", o.opencv,
      "OpenCV calibration (YAML or JSON: camera_matrix, distortion_coefficients, image_width, "
      "image_height)");
  CLI::Option* points =
      cmd->add_option("--points", o.points,
                      "Point pairs, \"XD YD XU YU\" a line: a distorted position and the "
                      "undistorted one, in pixels (pixel centres at whole numbers)");
  CLI::Option* size = cmd->add_option("--size", o.size, "Image size WIDTHxHEIGHT, for --points");
  board->excludes(opencv)->excludes(points);
  opencv->excludes(points);
  points->needs(size);
  size->needs(points);
  cmd->add_option("--filmback", o.filmback,
                  "Filmback WxH in cm (default: the effect's width, 3.14, and the image's aspect)");
  cmd->add_option("--fit", o.fit,
                  "Free parameters, comma-separated: Distortion, Anamorphic Squeeze, Curvature X, "
                  "Curvature Y, Quartic Distortion, Lens Center Offset (default: all but the "
                  "squeeze)");
  cmd->add_option("--param", o.params,
                  "\"NAME=VALUE\": the value a held parameter keeps, or where a free one starts "
                  "(repeatable)")
      ->allow_extra_args(false);
  return cmd;
}

int run_solve(const solve_options& o) {
  if (o.chessboard.empty() && o.opencv.empty() && o.points.empty())
    return fail(
        "solve needs a source: --chessboard COLSxROWS IMAGE..., --opencv FILE or "
        "--points FILE --size WxH");
  fit_setup setup;
  if (!o.fit.empty()) {
    ldw::result<free_set> free = parse_free_set(o.fit);
    if (!free) return fail(free.message());
    setup.free = *free;
  }
  for (const std::string& p : o.params) {
    ldw::status s = parse_assignment(p, setup.start);
    if (!s) return fail(s.message());
  }
  std::optional<filmback> film;
  if (!o.filmback.empty()) {
    ldw::result<filmback> parsed = parse_filmback(o.filmback);
    if (!parsed) return fail(parsed.message());
    film = *parsed;
  }

  ldw::result<observations> obs = observe(o);
  if (!obs) return fail(obs.message());
  setup.frame = obs->frame;
  setup.film = film ? *film : default_filmback(obs->frame.width, obs->frame.height);

  ldw::result<fit_result> fitted = obs->boards.empty() ? fit_point_pairs(setup, obs->pairs)
                                                       : fit_straight_lines(setup, obs->boards);
  if (!fitted) return fail(fitted.message());
  ldw::status written = write_lens_file(o.out, fitted->solved);
  if (!written) return fail(written.message());
  report(*obs, setup, *fitted, o.out);
  warnings(*obs, *fitted);
  return 0;
}
