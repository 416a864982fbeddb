// ldwarp: runs the lens distortion effect on plates, STMaps, grids and points from the command
// line.
//
// This file only reads the command line, calls the shot library (shot/shot.h) and prints: every
// failure arrives here as one line of text, is printed on standard error, and ends the process with
// exit status 1 (2 for a command line that does not parse).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "allocator.h"
#include "farm_command.h"
#include "messages.h"
#include "overscan_command.h"
#include "base/memory_budget.h"
#include "shot/progress.h"
#include "shot/shot.h"
#include "solve_command.h"

namespace {

using ldw_cli::fail;
using ldw_cli::warn;

// libpng prints its errors and warnings on the C library's stderr before OpenImageIO hands the
// same reason back in its error, which the tool's one line carries. The tool's own lines go through
// std::cerr, which holds the original stream from startup on, and the sanitizers write to the
// descriptor itself: only what goes through the C stream `stderr` afterwards is dropped.
void silence_library_printing() {
  static FILE* discard = std::fopen("/dev/null", "w");
  if (discard != nullptr) stderr = discard;
}

// The options every command that drives the effect shares.
struct effect_args {
  std::string plugin;
  int threads = 0;
  std::vector<std::string> params;
  std::string lens;
};

void add_effect_args(CLI::App* cmd, effect_args& a, bool with_params) {
  cmd->add_option("--plugin", a.plugin,
                  "Effect module to load (default: zev_classic_ld.so beside ldwarp)");
  cmd->add_option("--threads", a.threads,
                  "Threads of the whole process, the image library's included (default: all cores)")
      ->check(CLI::Range(1, 1 << 16));
  if (!with_params) return;
  cmd->add_option("--param", a.params,
                  "Effect parameter by the name `ldwarp params` lists, \"NAME=VALUE\" "
                  "(repeatable; overrides --lens)")
      ->allow_extra_args(false);
  cmd->add_option("--lens", a.lens, "JSON object of effect parameter values by name");
}

ldw::result<std::unique_ptr<ldw::effect>> open_effect(const effect_args& a) {
  if (a.threads > 0)
    if (ldw::status s = ldw::limit_image_library_threads(a.threads); !s)
      return ldw::error{s.message()};
  return ldw::effect::open({a.plugin, a.threads});
}

// The effect with the user's parameter values, collected from --lens and --param.
struct configured {
  std::unique_ptr<ldw::effect> effect;
  std::optional<ldw::settings> values;
};

ldw::result<configured> open_configured(const effect_args& a) {
  auto fx = open_effect(a);
  if (!fx) return ldw::error{fx.message()};
  ldw::result<ldw::settings> values = ldw::settings::collect((*fx)->parameters(), a.lens, a.params);
  if (!values) return ldw::error{values.message()};
  return configured{std::move(fx.value()), std::move(values.value())};
}

ldw::result<std::pair<int, int>> parse_size(const std::string& text,
                                            const std::string& option = "--size") {
  std::size_t x = text.find_first_of("xX");
  auto bad = [&] {
    return ldw::error{option + " \"" + text + "\": expected WIDTHxHEIGHT, e.g. 1920x1080"};
  };
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return bad();
  std::string w = text.substr(0, x), h = text.substr(x + 1);
  if (w.find_first_not_of("0123456789") != std::string::npos ||
      h.find_first_not_of("0123456789") != std::string::npos || w.size() > 6 || h.size() > 6)
    return bad();
  int width = std::stoi(w), height = std::stoi(h);
  if (width < 1 || height < 1) return bad();
  return std::pair{width, height};
}

// as_input for an empty name.
ldw::file_type file_type_of(const std::string& name) {
  static const std::map<std::string, ldw::file_type> types = {{"uint8", ldw::file_type::uint8},
                                                              {"uint16", ldw::file_type::uint16},
                                                              {"half", ldw::file_type::half},
                                                              {"float", ldw::file_type::float32}};
  auto it = types.find(name);
  return it == types.end() ? ldw::file_type::as_input : it->second;
}

std::optional<ldw::image_depth> depth_of(const std::string& name) {
  if (name == "8") return ldw::image_depth::u8;
  if (name == "16") return ldw::image_depth::u16;
  if (name == "float") return ldw::image_depth::f32;
  return std::nullopt;
}

struct render_options {
  effect_args effect;
  std::string in;
  std::string out;
  std::string frames;
  std::string path = "smart";
  std::string depth;
  std::string data_type;
  std::string overscan;
  std::string compression;
  std::vector<std::string> nearest;
  bool per_frame = false;
  std::string filter = "bilinear";
  bool quiet = false;
  bool verbose = false;
  bool stats = false;
};

// The render's options beside a farm job's settings of them, field by field: one list for both
// directions, so that no option is lost on its way through a job file.
template <class Options, class Settings, class Copy>
void each_render_field(Options& o, Settings& s, Copy copy) {
  copy(o.effect.plugin, s.plugin);
  copy(o.effect.threads, s.threads);
  copy(o.effect.params, s.params);
  copy(o.effect.lens, s.lens);
  copy(o.in, s.in);
  copy(o.out, s.out);
  copy(o.frames, s.frames);
  copy(o.path, s.path);
  copy(o.depth, s.depth);
  copy(o.data_type, s.data_type);
  copy(o.overscan, s.overscan);
  copy(o.filter, s.filter);
  copy(o.compression, s.compression);
  copy(o.nearest, s.nearest_channels);
  copy(o.per_frame, s.per_frame);
  copy(o.quiet, s.quiet);
  copy(o.verbose, s.verbose);
  copy(o.stats, s.stats);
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
  put("  memory    %s of frame images at most, %s resident at most\n",
      ldw::size_text(double(s.peak_image_bytes)).c_str(), ldw::size_text(resident).c_str());
}

int run_render(const render_options& o) {
  ldw::shot_request request;
  request.input = o.in;
  request.output = o.out;
  request.frames = o.frames;
  request.overscan = o.overscan;
  request.path = o.path == "plain" ? ldw::render_path::plain : ldw::render_path::smart;
  request.depth = depth_of(o.depth);
  request.data_type = file_type_of(o.data_type);
  request.per_frame = o.per_frame;
  request.filter = o.filter == "bicubic"    ? ldw::sample_filter::bicubic
                   : o.filter == "lanczos3" ? ldw::sample_filter::lanczos3
                                            : ldw::sample_filter::bilinear;
  request.compression = o.compression;
  if (!o.nearest.empty()) request.nearest_channels = o.nearest;
  ldw::result<ldw::shot_plan> plan = ldw::plan_shot(request);
  if (!plan) return fail(plan.message());
  auto fx = open_configured(o.effect);
  if (!fx) return fail(fx.message());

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
  ldw::status done = ldw::render_shot(*fx->effect, *fx->values, *plan, callbacks);
  progress.finish();
  if (o.stats) print_stats(stats);
  if (!done) return fail(done.message());
  if (ldw::status closed = fx->effect->close(); !closed) warn(closed.message());
  return 0;
}

struct stmap_options {
  effect_args effect;
  std::string out;
  std::string size;
};

int run_stmap(const stmap_options& o) {
  ldw::result<std::pair<int, int>> size = parse_size(o.size);
  if (!size) return fail(size.message());
  auto fx = open_configured(o.effect);
  if (!fx) return fail(fx.message());
  ldw::status written =
      ldw::write_stmap(*fx->effect, *fx->values, size->first, size->second, o.out);
  if (!written) return fail(written.message());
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
  ldw::result<std::pair<int, int>> size = parse_size(o.size);
  if (!size) return fail(size.message());
  ldw::grid_request request;
  request.width = size->first;
  request.height = size->second;
  request.spacing = o.spacing;
  request.data_type = file_type_of(o.data_type);
  ldw::status checked = ldw::check_grid(request);
  if (!checked) return fail(checked.message());
  auto fx = open_configured(o.effect);
  if (!fx) return fail(fx.message());
  ldw::status written = ldw::write_grid(*fx->effect, *fx->values, request, o.out);
  if (!written) return fail(written.message());
  return 0;
}

int run_params(const effect_args& a, bool json) {
  auto fx = open_effect(a);
  if (!fx) return fail(fx.message());
  const ldw::param_table& table = (*fx)->parameters();
  std::cout << (json ? ldw::parameters_json(table) : ldw::parameters_text(table));
  return 0;
}

int run_about(const effect_args& a) {
  auto fx = open_effect(a);
  if (!fx) return fail(fx.message());
  ldw::result<std::string> text = (*fx)->about_text();
  if (!text) return fail(text.message());
  std::cout << *text << "\n";
  return 0;
}

struct map_options {
  ldw::map_request request;
  effect_args effect;
  std::string pixels;
};

int run_map(map_options& o, const std::string& file) {
  ldw::map_request& request = o.request;
  // The effect's names, as render takes them, need the effect's table of parameters.
  if (!o.effect.params.empty() || !o.effect.lens.empty()) {
    auto fx = open_configured(o.effect);
    if (!fx) return fail(fx.message());
    request.lens = fx->values->lens();
  }
  if (!o.pixels.empty()) {
    ldw::result<std::pair<int, int>> size = parse_size(o.pixels, "--pixels");
    if (!size) return fail(size.message());
    request.pixels_width = size->first;
    request.pixels_height = size->second;
  }
  ldw::status mapped = file.empty() || file == "-"
                           ? ldw::map_points(request, std::cin, std::cout, "<stdin>")
                           : ldw::map_file(request, file, std::cout);
  if (!mapped) return fail(mapped.message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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

  render_options render;
  CLI::App* render_cmd = app.add_subcommand(
      "render", "Run the effect on an image or a frame sequence (plate.%04d.exr, plate.####.exr)");
  // IN and OUT are required, except by a farm task, which reads them from its job file.
  render_cmd->add_option("IN", render.in, "Input image or sequence pattern");
  render_cmd->add_option("OUT", render.out, "Output image or sequence pattern");
  render_cmd->add_option("--frames", render.frames,
                         "Frames of a sequence: 1001-1100, 1001-1100x2, 1,5,9 or combinations");
  add_effect_args(render_cmd, render.effect, true);
  render_cmd->add_option("--path", render.path, "Render path: smart (default) or plain (8 bits)")
      ->check(CLI::IsMember({"smart", "plain"}));
  render_cmd
      ->add_option("--depth", render.depth,
                   "Working depth: 8, 16 or float (default: from the input's data type)")
      ->check(CLI::IsMember({"8", "16", "float"}));
  render_cmd
      ->add_option("-d,--data-type", render.data_type,
                   "Output data type: uint8, uint16, half or float (default: the input's)")
      ->check(CLI::IsMember({"uint8", "uint16", "half", "float"}));
  render_cmd->add_option("--overscan", render.overscan,
                         "Transparent border around the plate: N pixels, P% of its size, or auto "
                         "(what the lens needs to keep every pixel: ldwarp overscan)");
  render_cmd->add_flag("--per-frame", render.per_frame,
                       "Render every frame through the effect instead of reusing the first "
                       "frame's sample positions");
  render_cmd
      ->add_option("--filter", render.filter,
                   "How the plate is sampled between pixels: bilinear (default), bicubic "
                   "(Catmull-Rom) or lanczos3")
      ->check(CLI::IsMember({"bilinear", "bicubic", "lanczos3"}));
  render_cmd->add_option("--compression", render.compression,
                         "Output compression, e.g. zip, piz, dwaa:45 (EXR), lzw (TIFF) (default: "
                         "the input's)");
  render_cmd
      ->add_option("--nearest-channels", render.nearest,
                   "Channels taken from the nearest sample, never blended, comma-separated "
                   "(default: Z,ZBack,depth,id,objectId,object_id,materialId,material_id,matteId,"
                   "matte_id,instanceId,instance_id,elementId,element_id)")
      ->delimiter(',');
  render_cmd->add_flag("-q,--quiet", render.quiet,
                       "Nothing on standard error unless something fails");
  render_cmd->add_flag("-v,--verbose", render.verbose,
                       "Show what the effect module prints (kept off standard output otherwise)");
  render_cmd->add_flag("--stats", render.stats,
                       "Print where the shot's time went (read, render, replay, write, waiting), "
                       "the cores used and the frames in flight, on standard error");
  // The farm: chunks of frames here, or a job array on Slurm (farm_command.h).
  ldw_cli::farm_options farm;
  ldw_cli::add_farm_options(render_cmd, farm);
  auto render_settings = [](const render_options& o) {
    ldw::render_settings s;
    each_render_field(o, s, [](const auto& option, auto& setting) { setting = option; });
    return s;
  };
  auto render_here = [](const ldw::render_settings& s) {
    render_options o;
    each_render_field(o, s, [](auto& option, const auto& setting) { option = setting; });
    return run_render(o);
  };
  auto check_effect = [](const ldw::render_settings& s) -> ldw::result<std::string> {
    auto session = open_configured({s.plugin, 1, s.params, s.lens});
    if (!session) return ldw::error{session.message()};
    return s.plugin.empty() ? ldw::default_module_path() : s.plugin;
  };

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
    std::cerr << "ldwarp: " << e.what() << "\n";
    return 2;
  }

  auto dispatch = [&]() -> int {
    if (map_cmd->parsed()) return run_map(map, map_file);
    if (render_cmd->parsed())
      return ldw_cli::run_render_command(render_settings(render), farm,
                                         {render_here, check_effect});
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
      if (status == 0)
        return fail(std::string("cannot write to standard output: ") +
                    (errno != 0 ? std::strerror(errno) : "a write failed"));
    }
    return status;
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
