// `ldwarp overscan`: the room a plate needs through a lens, undistorted and distorted, with the
// render size and filmback that cover it.
#ifndef LDWARP_OVERSCAN_COMMAND_H
#define LDWARP_OVERSCAN_COMMAND_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

struct overscan_options {
  std::string size;  // WIDTHxHEIGHT of the plate
  std::string frames;
  bool json = false;
  std::string plugin;
  std::string lens;
  std::vector<std::string> params;
};

// Adds the subcommand, which fills `o` when it is parsed.
CLI::App* add_overscan_command(CLI::App& app, overscan_options& o);

// Runs it: the report on standard output, the one line of a failure on standard error. Returns
// the exit status.
int run_overscan(const overscan_options& o);

#endif  // LDWARP_OVERSCAN_COMMAND_H
