// `ldwarp render` with the farm's options (farm/command.h): the flags, and the report of where the
// render went: rendered here, one chunk or task of it here, or submitted to Slurm and waited for.
#ifndef LDWARP_TOOL_FARM_COMMAND_H
#define LDWARP_TOOL_FARM_COMMAND_H

#include <functional>

#include <CLI/CLI.hpp>

#include "farm/command.h"
#include "shot/render_options.h"

namespace ldw_cli {

// Adds the farm's options to the render command.
void add_farm_options(CLI::App* render, ldw::farm_options& options);

// Runs `ldwarp render` with `given` and the farm's `options`; `render` renders options here and
// gives the exit status. Returns the exit status; errors are printed on standard error.
int run_render_command(const ldw::render_options& given, const ldw::farm_options& options,
                       const std::function<int(const ldw::render_options&)>& render);

}  // namespace ldw_cli

#endif  // LDWARP_TOOL_FARM_COMMAND_H
