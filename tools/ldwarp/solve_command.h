// `ldwarp solve`: a lens file from chessboard views, an OpenCV calibration or point pairs.
#ifndef LDWARP_SOLVE_COMMAND_H
#define LDWARP_SOLVE_COMMAND_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

struct solve_options {
  std::string out;
  std::vector<std::string> images;
  std::string chessboard;  // COLSxROWS
  std::string opencv;      // calibration file
  std::string points;      // point pair file
  std::string size;        // image size for --points
  std::string filmback;
  std::string fit;
  std::vector<std::string> params;
  int holdout = 0;         // chessboard views left out of the fit
  std::string report;      // the report page to write (HTML)
  std::string report_dir;  // a folder for the report's pictures (PNG) and data (solve.json)
};

// Adds the subcommand, which fills `o` when it is parsed.
CLI::App* add_solve_command(CLI::App& app, solve_options& o);

// Runs it: the report on standard output, warnings and the one line of a failure on standard
// error. Returns the exit status.
int run_solve(const solve_options& o);

#endif  // LDWARP_SOLVE_COMMAND_H
