#include "solve_command.h"

#include <cstdio>
#include <iostream>

#include "messages.h"
#include "solve/lens_file.h"
#include "solve/lens_parameters.h"
#include "solve/lens_solve.h"
#include "solve/solve_request.h"

namespace {

using namespace ldw::solve;
using ldw_cli::fail;
using ldw_cli::warn;

std::string number(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

void report(const solve_outcome& s, const std::string& out) {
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
  std::cout << "wrote " << out << "\n";
}

}  // namespace

CLI::App* add_solve_command(CLI::App& app, solve_options& o) {
  CLI::App* cmd = app.add_subcommand(
      "solve",
      "Solve a lens file (effect parameters by name) from chessboard views, an OpenCV "
      "calibration or point pairs, and print the fit's residual and coefficients");
  cmd->add_option("OUT", o.out, "Lens file to write (JSON), for render --lens")->required();
  cmd->add_option("IMAGES", o.request.images, "Views of the chessboard (with --chessboard)");
  CLI::Option* board =
      cmd->add_option("--chessboard", o.request.chessboard,
                      "Inner corners of the board, COLSxROWS (a board of 10 x 7 squares is 9x6); "
                      "its images follow OUT");
  CLI::Option* opencv = cmd->add_option(
      "--opencv", o.request.opencv,
      "OpenCV calibration (YAML or JSON: camera_matrix, distortion_coefficients, image_width, "
      "image_height)");
  CLI::Option* points =
      cmd->add_option("--points", o.request.points,
                      "Point pairs, \"XD YD XU YU\" a line: a distorted position and the "
                      "undistorted one, in pixels (pixel centres at whole numbers)");
  CLI::Option* size =
      cmd->add_option("--size", o.request.size, "Image size WIDTHxHEIGHT, for --points");
  board->excludes(opencv)->excludes(points);
  opencv->excludes(points);
  points->needs(size);
  size->needs(points);
  cmd->add_option("--filmback", o.request.filmback,
                  "Filmback WxH in cm (default: the effect's width, 3.14, and the image's aspect)");
  cmd->add_option("--fit", o.request.fit,
                  "Free parameters, comma-separated: Distortion, Anamorphic Squeeze, Curvature X, "
                  "Curvature Y, Quartic Distortion, Lens Center Offset (default: all but the "
                  "squeeze)");
  cmd->add_option("--param", o.request.params,
                  "\"NAME=VALUE\": the value a held parameter keeps, or where a free one starts "
                  "(repeatable)")
      ->allow_extra_args(false);
  return cmd;
}

int run_solve(const solve_options& o) {
  ldw::result<solve_outcome> solved = solve_from(o.request);
  if (!solved) return fail(solved.error());
  ldw::status written = write_lens_file(o.out, solved->fit.solved);
  if (!written) return fail(written.error());
  report(*solved, o.out);
  for (const std::string& w : solved->warnings)
    warn(w);
  return 0;
}
