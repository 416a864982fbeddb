/*
 * Binds the subcommand's options to an overscan_options, then, in a separate call after parsing,
 * turns its strings into a plate size, a list of frames and the effect's values, and prints the
 * measure those lenses give. The first step that fails ends the run through fail, so a failed run
 * puts no report on standard output.
 */
#include "overscan_command.h"

#include <iostream>

#include "base/image_size.h"
#include "messages.h"
#include "plates/frame_sequence.h"
#include "shot/shot.h"

namespace {

using ldw_cli::fail;

}  // namespace

// CLI11 keeps references to the fields of `o`, so `o` must outlive the parsing of `app`.
CLI::App* add_overscan_command(CLI::App& app, overscan_options& o) {
  CLI::App* cmd = app.add_subcommand(
      "overscan",
      "Measure the room a plate needs through the lens: the undistorted frame (Remove) and the "
      "distorted frame (Apply), in pixels per side and percent, with the size, OpenEXR data "
      "window, and the render size and filmback that cover it (what render --overscan auto pads)");
  cmd->add_option("--size", o.size, "Plate size WIDTHxHEIGHT (its display window)")->required();
  cmd->add_option("--frames", o.frames,
                  "Frames of an animated lens (keyed values) whose frames the box must all hold, "
                  "e.g. 1001-1100 (default: frame 0)");
  cmd->add_flag("--json", o.json, "As a JSON object");
  cmd->add_option("--plugin", o.plugin,
                  "Effect module whose parameters --lens and --param name (default: "
                  "zev_classic_ld.so beside ldwarp)");
  // One value per --param: a second needs the flag again, and a stray word after the first is not
  // taken as a parameter.
  cmd->add_option("--param", o.params,
                  "Effect parameter by the name `ldwarp params` lists, \"NAME=VALUE\" "
                  "(repeatable; overrides --lens)")
      ->allow_extra_args(false);
  cmd->add_option("--lens", o.lens, "JSON object of effect parameter values by name");
  return cmd;
}

int run_overscan(const overscan_options& o) {
  ldw::result<std::pair<int, int>> size = ldw::parse_image_size(o.size);
  if (!size) return fail(size.error());
  // A given --frames replaces this default rather than adding to it.
  std::vector<int> frames = {0};
  if (!o.frames.empty()) {
    ldw::result<std::vector<int>> list = ldw::parse_frame_list(o.frames);
    if (!list) return fail(list.error());
    frames = *list;
  }
  // The effect's names and rounding, as render takes them, need its table of parameters.
  ldw::result<ldw::configured_effect> fx =
      ldw::open_configured_effect({o.plugin, 1}, o.lens, o.params);
  if (!fx) return fail(fx.error());
  ldw::result<ldw::overscan_measure> m =
      ldw::measure_overscan(ldw::lenses_of(fx->values, frames), size->first, size->second);
  if (!m) return fail(m.error());
  // Printed as it comes, with no newline added.
  std::cout << (o.json ? ldw::overscan_json(*m) : ldw::overscan_text(*m));
  return 0;
}
