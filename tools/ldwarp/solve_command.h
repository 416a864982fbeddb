// `ldwarp solve`: a lens file from chessboard views, an OpenCV calibration or point pairs.
#ifndef LDWARP_SOLVE_COMMAND_H
#define LDWARP_SOLVE_COMMAND_H

#include <string>

#include <CLI/CLI.hpp>

#include "solve/solve_request.h"

struct solve_options {
  std::string out;
  ldw::solve::solve_request request;
};

// Adds the subcommand, which fills `o` when it is parsed.
CLI::App* add_solve_command(CLI::App& app, solve_options& o);

// Runs it: the report on standard output, warnings and the one line of a failure on standard
// error. Returns the exit status.
int run_solve(const solve_options& o);

#endif  // LDWARP_SOLVE_COMMAND_H
