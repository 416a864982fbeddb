// `ldwarp render` on a render farm: the options that split a render into tasks, submission of a
// Slurm job array (--farm slurm), one task of such a job (--settings), and one chunk of frames for
// any other queue's array job (--chunk N --task I).
#ifndef LDWARP_FARM_COMMAND_H
#define LDWARP_FARM_COMMAND_H

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "farm/settings.h"
#include "base/result.h"

namespace ldw_cli {

struct farm_options {
  std::string farm;  // "slurm", or empty: render here
  int chunk = 0;     // frames per task; 0: not given
  std::string task;  // chunk to render here, from 0; empty: not given
  std::string partition;
  bool wait = false;
  bool force = false;
  std::string settings;  // a farm job file: render one of its tasks
};

// Adds the farm's options to the render command.
void add_farm_options(CLI::App* render, farm_options& options);

// What the farm needs of the tool's own render.
struct render_hooks {
  // Renders the frames of `settings` here; the exit status.
  std::function<int(const ldw::render_settings& settings)> render;
  // Loads the effect module of `settings` and gives it their parameters, as a render would, and
  // renders nothing: the module's path, or the render's own error message.
  std::function<ldw::result<std::string>(const ldw::render_settings& settings)> check_effect;
};

// Runs `ldwarp render` with `settings` and the farm's `options`: here, one chunk here, one task of
// a farm job here, or as a farm job. Returns the exit status; errors are printed on standard error.
int run_render_command(const ldw::render_settings& settings, const farm_options& options,
                       const render_hooks& hooks);

}  // namespace ldw_cli

#endif  // LDWARP_FARM_COMMAND_H
