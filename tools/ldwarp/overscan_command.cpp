#include "overscan_command.h"

#include <iostream>

#include "messages.h"
#include "plates/frame_sequence.h"
#include "shot/shot.h"

namespace {

using ldw_cli::fail;

ldw::result<std::pair<int, int>> plate_size(const std::string& text) {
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

}  // namespace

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
  cmd->add_option("--param", o.params,
                  "Effect parameter by the name `ldwarp params` lists, \"NAME=VALUE\" "
                  "(repeatable; overrides --lens)")
      ->allow_extra_args(false);
  cmd->add_option("--lens", o.lens, "JSON object of effect parameter values by name");
  return cmd;
}

int run_overscan(const overscan_options& o) {
  ldw::result<std::pair<int, int>> size = plate_size(o.size);
  if (!size) return fail(size.message());
  std::vector<int> frames = {0};
  if (!o.frames.empty()) {
    ldw::result<std::vector<int>> list = ldw::parse_frame_list(o.frames);
    if (!list) return fail(list.message());
    frames = *list;
  }
  // The effect's names and rounding, as render takes them, need its table of parameters.
  ldw::result<std::unique_ptr<ldw::effect>> fx = ldw::effect::open({o.plugin, 1});
  if (!fx) return fail(fx.message());
  ldw::result<ldw::settings> values = ldw::settings::collect((*fx)->parameters(), o.lens, o.params);
  if (!values) return fail(values.message());
  ldw::result<ldw::overscan_measure> m =
      ldw::measure_overscan(ldw::lenses_of(*values, frames), size->first, size->second);
  if (!m) return fail(m.message());
  std::cout << (o.json ? ldw::overscan_json(*m) : ldw::overscan_text(*m));
  return 0;
}
