// ldwarp: runs the lens distortion effect on plates, STMaps, grids and points from the command
// line.
//
// This file only reads the command line and calls ldwarp_core; every failure arrives here as one
// line of text, is printed on standard error, and ends the process with exit status 1 (2 for a
// command line that does not parse).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "image_io.h"
#include "lens_map.h"
#include "model_factory.h"
#include "result.h"

namespace {

int fail(const std::string& message) {
  std::cerr << "ldwarp: " << message << "\n";
  return 1;
}

struct map_options {
  bool inverse = false;
  std::vector<std::string> sets;
  std::string file;
};

int run_map(const map_options& o) {
  std::vector<ldw::model_setting> settings;
  for (const std::string& s : o.sets) {
    ldw::result<ldw::model_setting> parsed = ldw::parse_model_setting(s);
    if (!parsed) return fail(parsed.message());
    settings.push_back(*parsed);
  }
  std::unique_ptr<vorx_ld_plugin> model = ldw::make_classic_model();
  ldw::status configured = ldw::configure_model(*model, settings);
  if (!configured) return fail(configured.message());
  ldw::status mapped;
  if (o.file.empty() || o.file == "-") {
    mapped = ldw::map_points(*model, o.inverse, std::cin, std::cout, "<stdin>");
  } else {
    std::ifstream in(o.file);
    if (!in) return fail("cannot read \"" + o.file + "\": no such file or not readable");
    mapped = ldw::map_points(*model, o.inverse, in, std::cout, o.file);
  }
  if (!mapped) return fail(mapped.message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ldw::install_interrupt_cleanup();
  CLI::App app{"ldwarp " LDWARP_VERSION
               ": the lens distortion effect on plates, STMaps, grids and points",
               "ldwarp"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "ldwarp " LDWARP_VERSION);

  map_options map;
  CLI::App* map_cmd = app.add_subcommand(
      "map",
      "Map unit coordinates through the lens model: one \"x y\" pair per line in, the mapped "
      "pair out (undistort; distort with --inverse)");
  map_cmd->add_flag("--inverse", map.inverse, "Distort instead of undistort");
  map_cmd
      ->add_option("--set", map.sets,
                   "Model parameter by the model's identifier, ID=VALUE (repeatable), e.g. "
                   "vorx_filmback_width_cm=3.6 or Distortion=0.1")
      ->allow_extra_args(false);
  map_cmd->add_option("FILE", map.file, "Input file of coordinate pairs (default: standard input)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "ldwarp: " << e.what() << "\n";
    return 2;
  }

  try {
    if (map_cmd->parsed()) return run_map(map);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}
