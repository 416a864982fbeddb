// ldwarp: runs the lens distortion effect on plates, STMaps, grids and points from the command
// line.
//
// This file only reads the command line, calls the shot library (shot/shot.h) and prints: every
// failure arrives here as an error, is printed on standard error as one line, and ends the process
// with the exit status of its kind (messages.h: 2 for a command line that does not parse or hold
// together, 1 otherwise).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "allocator.h"
#include "farm_command.h"
#include "messages.h"
#include "option_flags.h"
#include "overscan_command.h"
#include "base/image_size.h"
#include "base/memory_budget.h"
#include "base/version.h"
#include "lens_files/excerpt.h"
#include "shot/progress.h"
#include "shot/shot.h"
#include "solve_command.h"

namespace {

using ldw_cli::fail;
using ldw_cli::warn;

// A standard descriptor the caller closed (`ldwarp map >&-`) is held by /dev/null opened the other
// way round: no file the tool opens later takes its number (its output would land in that file),
// and every write to a closed standard output, every read from a closed standard input, fails as
// it should. Whether standard input was closed.
bool hold_closed_standard_descriptors() {
  bool input_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 0) input_closed = true;
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
  return input_closed;
}

// libpng prints its errors and warnings on the C library's stderr before the image library hands
// the same reason back in its error, which the tool's one line carries. The tool's own lines go
// through std::cerr, which holds the original stream from startup on, and the sanitizers write to
// the descriptor itself: only what goes through the C stream `stderr` afterwards is dropped.
void silence_library_printing() {
  // The static pointer keeps this stream open for the rest of the process, since later library
  // output is written to it. If /dev/null cannot be opened, stderr stays as it was and the tool
  // still runs, only noisier. New messages in this tool must go through std::cerr: a
  // fprintf(stderr, ...) after this call is lost.
  static FILE* discard = std::fopen("/dev/null", "w");
  if (discard != nullptr) stderr = discard;
}

// The effect's options of the commands other than render, by the render options' lines.
struct effect_args {
  std::string plugin;
  // 0 means not given; the range check on --threads starts at 1, so a user cannot type it.
  int threads = 0;
  // Raw "NAME=VALUE" text, kept unparsed until open_configured has the effect's parameter table to
  // resolve it against.
  std::vector<std::string> params;
  std::string lens;
};

void add_effect_args(CLI::App* cmd, effect_args& a, bool with_params) {
  ldw_cli::add_option_of(cmd, &ldw::render_options::plugin, a.plugin);
  ldw_cli::add_option_of(cmd, &ldw::render_options::threads, a.threads);
  if (!with_params) return;
  ldw_cli::add_option_of(cmd, &ldw::render_options::params, a.params);
  ldw_cli::add_option_of(cmd, &ldw::render_options::lens, a.lens);
}

ldw::result<std::unique_ptr<ldw::effect>> open_effect(const effect_args& a) {
  return ldw::open_effect_bounded({a.plugin, a.threads});
}

ldw::result<ldw::configured_effect> open_configured(const effect_args& a) {
  return ldw::open_configured_effect({a.plugin, a.threads}, a.lens, a.params);
}

// `render --stats`: where the shot's time went, on standard error (std::cerr: the C stream is
// silenced), whether the shot succeeded or not.
void print_stats(const ldw::shot_stats& s) {
  const double wall = s.wall_seconds > 0 ? s.wall_seconds : 1e-9;
  char text[1024];
  auto put = [&](auto... args) {
    std::snprintf(text, sizeof text, args...);
    std::cerr << text;
  };
  put("stats: %d of %d frames written (%d through the effect, %d replayed) in %.3f s, %.2f "
      "frames/s\n",
      s.written, s.frames, s.rendered, s.replayed, s.wall_seconds, s.written / wall);
  put("  read      %9.3f s  summed over the frames, beside the render\n", s.read_seconds);
  put("  render    %9.3f s  through the effect\n", s.render_seconds);
  put("  replay    %9.3f s  with recorded positions\n", s.replay_seconds);
  put("  write     %9.3f s  summed over the frames, beside the render\n", s.write_seconds);
  put("  waiting   %9.3f s  for a read or a write\n", s.waiting_seconds);
  put("  cores     %9.2f used (CPU %.3f s / wall %.3f s) of %u\n", s.cpu_seconds / wall,
      s.cpu_seconds, s.wall_seconds, std::thread::hardware_concurrency());
  put("  in flight %9d at most (%d read ahead, %d encoded and %d landing behind); a frame: %s "
      "in, %s out\n",
      s.frames_in_flight, s.reads_ahead, s.writes_behind, s.landing_behind,
      ldw::size_text(double(s.frame_bytes)).c_str(),
      ldw::size_text(double(s.output_bytes)).c_str());
  rusage usage{};
  const double resident =
      ::getrusage(RUSAGE_SELF, &usage) == 0 ? double(usage.ru_maxrss) * 1024.0 : 0.0;
  put("  memory    %s of frame images at most, %s resident at most, planned within %s\n",
      ldw::size_text(double(s.peak_image_bytes)).c_str(), ldw::size_text(resident).c_str(),
      ldw::size_text(double(s.memory_for_frames)).c_str());
}

int run_render(const ldw::render_options& o) {
  ldw::result<ldw::shot_request> request = ldw::shot_request_of(o);
  if (!request) return fail(request.error());
  ldw::result<ldw::shot_plan> plan = ldw::plan_shot(*request);
  if (!plan) return fail(plan.error());
  auto fx = ldw::open_configured_effect(o);
  if (!fx) return fail(fx.error());

  // A single image reports nothing; a sequence reports every frame.
  ldw::progress progress(std::cerr,
                         ldw::choose_progress_style(o.quiet || !plan->sequence(), STDERR_FILENO),
                         plan->frames().size());
  ldw::shot_callbacks callbacks;
  callbacks.frame_written = [&](int frame, const std::string& path) {
    progress.frame_done(frame, path);
  };
  // -q: nothing on success, warnings included; errors still go to standard error.
  if (!o.quiet) callbacks.warning = warn;
  if (o.verbose && !o.quiet)
    callbacks.module_output = [](int, const std::string& text) { std::cerr << text; };
  ldw::shot_stats stats;
  if (o.stats) callbacks.stats = &stats;
  ldw::status done = ldw::render_shot(*fx->fx, fx->values, *plan, callbacks);
  progress.finish();
  if (o.stats) print_stats(stats);
  if (!done) return fail(done.error());
  if (ldw::status closed = fx->fx->close(); !closed) warn(closed.message());
  return 0;
}

struct stmap_options {
  effect_args effect;
  std::string out;
  std::string size;
};

int run_stmap(const stmap_options& o) {
  ldw::result<std::pair<int, int>> size = ldw::parse_image_size(o.size);
  if (!size) return fail(size.error());
  auto fx = open_configured(o.effect);
  if (!fx) return fail(fx.error());
  ldw::status written = ldw::write_stmap(*fx->fx, fx->values, size->first, size->second, o.out);
  if (!written) return fail(written.error());
  return 0;
}

struct grid_options {
  effect_args effect;
  std::string out;
  std::string size = "1920x1080";
  int spacing = 64;
  std::string data_type;
};

int run_grid(const grid_options& o) {
  ldw::result<std::pair<int, int>> size = ldw::parse_image_size(o.size);
  if (!size) return fail(size.error());
  ldw::grid_request request;
  request.width = size->first;
  request.height = size->second;
  request.spacing = o.spacing;
  request.data_type = ldw::file_type_named(o.data_type);
  ldw::status checked = ldw::check_grid(request);
  if (!checked) return fail(checked.error());
  auto fx = open_configured(o.effect);
  if (!fx) return fail(fx.error());
  ldw::status written = ldw::write_grid(*fx->fx, fx->values, request, o.out);
  if (!written) return fail(written.error());
  return 0;
}

int run_params(const effect_args& a, bool json) {
  auto fx = open_effect(a);
  if (!fx) return fail(fx.error());
  const ldw::param_table& table = (*fx)->parameters();
  std::cout << (json ? ldw::parameters_json(table) : ldw::parameters_text(table));
  return 0;
}

int run_about(const effect_args& a) {
  auto fx = open_effect(a);
  if (!fx) return fail(fx.error());
  ldw::result<std::string> text = (*fx)->about_text();
  if (!text) return fail(text.error());
  std::cout << *text << "\n";
  return 0;
}

// The parser writes --inverse and --set straight into `request`; the remaining options need work
// first, which is why run_map takes this struct by non-const reference and completes it.
struct map_options {
  ldw::map_request request;
  effect_args effect;
  std::string pixels;
};

bool standard_input_closed = false;

int run_map(map_options& o, const std::string& file) {
  ldw::map_request& request = o.request;
  // The effect's names, as render takes them, need the effect's table of parameters.
  if (!o.effect.params.empty() || !o.effect.lens.empty()) {
    auto fx = open_configured(o.effect);
    if (!fx) return fail(fx.error());
    request.lens = fx->values.lens();
  }
  if (!o.pixels.empty()) {
    ldw::result<std::pair<int, int>> size = ldw::parse_image_size(o.pixels, "--pixels");
    if (!size) return fail(size.error());
    request.pixels_width = size->first;
    request.pixels_height = size->second;
  }
  const bool from_input = file.empty() || file == "-";
  if (from_input && standard_input_closed)
    return fail(ldw::error{"cannot read the points: standard input is closed",
                           ldw::error_kind::io_failed, "", EBADF});
  ldw::status mapped = from_input ? ldw::map_points(request, std::cin, std::cout, "<stdin>")
                                  : ldw::map_file(request, file, std::cout);
  if (!mapped) return fail(mapped.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  standard_input_closed = hold_closed_standard_descriptors();
  ldw_cli::keep_freed_memory_for_frames();
  ldw::install_interrupt_cleanup();
  silence_library_printing();
  CLI::App app{"ldwarp " LDWARP_VERSION
               ": the lens distortion effect on plates, STMaps, grids and points",
               "ldwarp"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "ldwarp " LDWARP_VERSION);

  map_options map;
  std::string map_file;
  CLI::App* map_cmd = app.add_subcommand(
      "map",
      "Map unit coordinates through the lens model: one \"x y\" pair per line in, the mapped "
      "pair out (undistort; distort with --inverse); with --pixels, layer pixels to their sample "
      "positions as a render works them out");
  map_cmd->add_flag("--inverse", map.request.inverse,
                    "Distort instead of undistort (with --pixels: the other Distortion Mode)");
  add_effect_args(map_cmd, map.effect, true);
  map_cmd->add_option("--pixels", map.pixels,
                      "Layer size WIDTHxHEIGHT: map whole output pixels to their sample positions "
                      "in layer pixels, by the effect's own arithmetic");
  map_cmd
      ->add_option("--set", map.request.sets,
                   "Model parameter by the model's identifier, ID=VALUE (repeatable; after --param "
                   "and --lens), e.g. vorx_filmback_width_cm=3.6 or Distortion=0.1")
      ->allow_extra_args(false);
  map_cmd->add_option("FILE", map_file, "Input file of coordinate pairs (default: standard input)");

  ldw::render_options render;
  CLI::App* render_cmd = app.add_subcommand(
      "render", "Run the effect on an image or a frame sequence (plate.%04d.exr, plate.####.exr)");
  // IN and OUT are required, except by a farm task, which reads them from its job file.
  ldw_cli::add_render_options(render_cmd, render);
  // The farm: chunks of frames here, or a job array on Slurm (farm_command.h).
  ldw::farm_options farm;
  ldw_cli::add_farm_options(render_cmd, farm);

  stmap_options stmap;
  CLI::App* stmap_cmd = app.add_subcommand(
      "stmap", "Write the effect's sample positions as an STMap (float EXR, R = s, G = t)");
  stmap_cmd->add_option("OUT", stmap.out, "Output file, e.g. stmap.exr")->required();
  stmap_cmd->add_option("--size", stmap.size, "Layer size WIDTHxHEIGHT")->required();
  add_effect_args(stmap_cmd, stmap.effect, true);

  grid_options grid;
  CLI::App* grid_cmd =
      app.add_subcommand("grid", "Render a line grid through the effect, to see the distortion");
  grid_cmd->add_option("OUT", grid.out, "Output image")->required();
  grid_cmd->add_option("--size", grid.size, "Layer size WIDTHxHEIGHT (default 1920x1080)");
  grid_cmd->add_option("--spacing", grid.spacing, "Pixels between grid lines (default 64)");
  grid_cmd
      ->add_option("-d,--data-type", grid.data_type,
                   "Output data type: uint8 (default), uint16, half or float")
      ->check(CLI::IsMember({"uint8", "uint16", "half", "float"}));
  add_effect_args(grid_cmd, grid.effect, true);

  effect_args params;
  bool params_json = false;
  CLI::App* params_cmd =
      app.add_subcommand("params", "List the effect's parameters as it registers them");
  params_cmd->add_flag("--json", params_json, "As a JSON array");
  add_effect_args(params_cmd, params, false);

  effect_args about;
  CLI::App* about_cmd = app.add_subcommand("about", "Print the effect's about text");
  add_effect_args(about_cmd, about, false);

  solve_options solve;
  CLI::App* solve_cmd = add_solve_command(app, solve);

  overscan_options overscan;
  CLI::App* overscan_cmd = add_overscan_command(app, overscan);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return ldw_cli::usage(e.what());
  }

  auto dispatch = [&]() -> int {
    if (map_cmd->parsed()) return run_map(map, map_file);
    if (render_cmd->parsed()) return ldw_cli::run_render_command(render, farm, run_render);
    if (stmap_cmd->parsed()) return run_stmap(stmap);
    if (grid_cmd->parsed()) return run_grid(grid);
    if (params_cmd->parsed()) return run_params(params, params_json);
    if (about_cmd->parsed()) return run_about(about);
    if (solve_cmd->parsed()) return run_solve(solve);
    if (overscan_cmd->parsed()) return run_overscan(overscan);
    return 0;
  };
  try {
    int status = dispatch();
    // What went to standard output must have arrived: a full device or a closed pipe is an error.
    // The host flushes standard output before each command it sends the module, so an earlier
    // failed write may only show in the stream's error flag.
    errno = 0;
    if (!std::cout.flush() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
      if (status == 0) {
        const int why = errno;
        return fail(ldw::error{std::string("cannot write to standard output: ") +
                                   (why != 0 ? std::strerror(why) : "a write failed"),
                               ldw::error_kind::io_failed, "", why});
      }
    }
    return status;
  } catch (const std::bad_alloc&) {
    return fail(ldw::error{"out of memory", ldw::error_kind::out_of_memory});
  } catch (const std::exception& e) {
    return fail(ldw::error{e.what(), ldw::error_kind::internal});
  }
}
