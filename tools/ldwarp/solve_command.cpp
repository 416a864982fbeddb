#include "solve_command.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "messages.h"
#include "solve/chessboard.h"
#include "solve/lens_file.h"
#include "solve/lens_fit.h"
#include "solve/lens_parameters.h"
#include "solve/lens_solve.h"
#include "solve/opencv_calibration.h"
#include "solve/point_file.h"
#include "solve/solve_report.h"
#include "solve_report_runner.h"

namespace {

using namespace ldw::solve;
using ldw_cli::fail;
using ldw_cli::warn;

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

// The solve of the source the options name.
ldw::result<solve_outcome> solve_source(const solve_options& o, const solve_choices& choices) {
  if (!o.chessboard.empty()) {
    ldw::result<board_size> size = parse_board_size(o.chessboard);
    if (!size) return ldw::error{size.message()};
    if (o.images.empty())
      return ldw::error{
          "--chessboard needs the images of the board after it, e.g. "
          "--chessboard 9x6 view1.png view2.png"};
    std::vector<board_view> views;
    for (const std::string& path : o.images)
      views.push_back({path, std::nullopt, ""});
    return solve_chessboard(views, *size, choices);
  }
  if (!o.images.empty())
    return ldw::error{"images are given only with --chessboard: \"" + o.images.front() + "\""};
  if (!o.opencv.empty()) {
    ldw::result<opencv_calibration> c = read_opencv_calibration(o.opencv);
    if (!c) return ldw::error{c.message()};
    return solve_opencv(*c, "\"" + o.opencv + "\"", choices);
  }
  ldw::result<std::pair<int, int>> size = parse_size(o.size);
  if (!size) return ldw::error{size.message()};
  ldw::result<std::vector<point_pair>> pairs = read_point_file(o.points);
  if (!pairs) return ldw::error{pairs.message()};
  return solve_points(*pairs, {size->first, size->second}, choices);
}

void report(const solve_outcome& s, const std::string& out,
            const std::vector<std::string>& labels) {
  const fit_result& r = s.fit;
  std::cout << s.summary << "\n";
  std::cout << "residual: RMS " << number("%.4f", r.rms_px) << " px, max "
            << number("%.4f", r.max_px) << " px over " << r.residual_count
            << (s.lines ? " distances of corners from their lines" : " positions") << "\n";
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
    if (s.setup.free[i])
      note = r.determined ? "fitted, +/- " + number("%.2g", r.deviation[i]) : "fitted";
    row(info(p).name, number("%.10g", r.solved.values[i]), note);
  }
  if (!s.held_out.empty()) {
    std::cout << "held out: " << s.held_out.size() << " of " << s.held_out.size() + s.views
              << " views, through the lens the others gave\n";
    for (const held_out_view& h : s.held_out)
      std::cout << "  " << labels[h.view] << "  RMS " << number("%.4f", h.residual.rms_px)
                << " px, max " << number("%.4f", h.residual.max_px) << " px over "
                << h.residual.distances.size() << " distances\n";
  }
  std::cout << "wrote " << out << "\n";
}

// The names of the views as the report and the held-out lines give them.
std::vector<std::string> view_labels(const solve_options& o) {
  std::vector<std::string> labels;
  for (const std::string& path : o.images)
    labels.push_back("\"" + path + "\"");
  return labels;
}

// The report of `solved`: its data written for the script (into --report-dir, or a temporary file
// beside the page, removed after), then the script run on it.
ldw::status write_report(const solve_options& o, const solve_outcome& solved) {
  namespace fs = std::filesystem;
  const std::string source = !o.chessboard.empty() ? "chessboard"
                             : !o.opencv.empty()   ? "opencv"
                                                   : "points";
  std::vector<std::string> paths = o.images;
  std::error_code ec;
  for (std::string& p : paths)
    p = fs::absolute(p, ec).string();
  const std::string data = solve_report_json(solved, o.images, paths, source, o.out);
  fs::path data_path;
  bool temporary = false;
  if (!o.report_dir.empty()) {
    fs::create_directories(o.report_dir, ec);
    if (!fs::is_directory(o.report_dir, ec))
      return ldw::error{"cannot make the report folder \"" + o.report_dir + "\""};
    data_path = fs::path(o.report_dir) / "solve.json";
  } else {
    const fs::path beside = fs::absolute(o.report, ec).parent_path();
    data_path = beside / (".solve-report-" + std::to_string(::getpid()) + ".json");
    temporary = true;
  }
  {
    std::ofstream file(data_path, std::ios::binary);
    file << data;
    file.flush();
    if (!file) {
      fs::remove(data_path, ec);
      return ldw::error{"cannot write \"" + data_path.string() + "\""};
    }
  }
  ldw::status ran = run_report_script(data_path.string(), o.report, o.report_dir);
  if (temporary) fs::remove(data_path, ec);
  return ran;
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
  cmd->add_option("--holdout", o.holdout,
                  "Chessboard views to leave out of the fit and measure with the lens the others "
                  "give: the views at ranks floor((i + 1/2) N / K) of the N the board was found "
                  "in, i = 0 .. K-1")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--report", o.report,
                  "Write a report of the solve, one self-contained HTML page: the views with "
                  "their corners and residuals, the residuals' spread, the frame's coverage, the "
                  "lens's distortion, the parameters and the undistortion's uncertainty");
  cmd->add_option("--report-dir", o.report_dir,
                  "Write the report's pictures as PNG files into this folder, with the data they "
                  "are drawn from (solve.json)");
  return cmd;
}

int run_solve(const solve_options& o) {
  if (o.chessboard.empty() && o.opencv.empty() && o.points.empty())
    return fail(
        "solve needs a source: --chessboard COLSxROWS IMAGE..., --opencv FILE or "
        "--points FILE --size WxH");
  solve_choices choices;
  if (!o.fit.empty()) {
    ldw::result<free_set> free = parse_free_set(o.fit);
    if (!free) return fail(free.message());
    choices.free = *free;
  }
  for (const std::string& p : o.params) {
    ldw::status s = parse_assignment(p, choices.start);
    if (!s) return fail(s.message());
  }
  if (!o.filmback.empty()) {
    ldw::result<filmback> parsed = parse_filmback(o.filmback);
    if (!parsed) return fail(parsed.message());
    choices.film = *parsed;
  }

  choices.holdout = o.holdout;

  ldw::result<solve_outcome> solved = solve_source(o, choices);
  if (!solved) return fail(solved.message());
  ldw::status written = write_lens_file(o.out, solved->fit.solved);
  if (!written) return fail(written.message());
  report(*solved, o.out, view_labels(o));
  for (const std::string& w : solved->warnings)
    warn(w);
  if (!o.report.empty() || !o.report_dir.empty()) {
    if (ldw::status made = write_report(o, *solved); !made)
      return fail("wrote " + o.out + ", but not the report: " + made.message());
    if (!o.report.empty()) std::cout << "wrote " << o.report << "\n";
    if (!o.report_dir.empty())
      std::cout << "wrote the report's pictures into " << o.report_dir << "\n";
  }
  return 0;
}
