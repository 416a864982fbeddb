// ldwarp: runs the lens distortion effect on plates, STMaps, grids and points from the command
// line.
//
// This file only reads the command line and calls ldwarp_core; every failure arrives here as one
// line of text, is printed on standard error, and ends the process with exit status 1 (2 for a
// command line that does not parse).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>

#include "farm_command.h"
#include "shot/effect_runner.h"
#include "shot/fixed_point.h"
#include "shot/frame_sequence.h"
#include "shot/image_io.h"
#include "shot/lens_map.h"
#include "shot/model_factory.h"
#include "shot/overscan.h"
#include "shot/param_values.h"
#include "shot/progress.h"
#include "shot/result.h"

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

const std::string software = "ldwarp " LDWARP_VERSION;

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
  cmd->add_option("--threads", a.threads, "Worker threads (default: all cores)")
      ->check(CLI::NonNegativeNumber);
  if (!with_params) return;
  cmd->add_option("--param", a.params,
                  "Effect parameter by the name `ldwarp params` lists, \"NAME=VALUE\" "
                  "(repeatable; overrides --lens)")
      ->allow_extra_args(false);
  cmd->add_option("--lens", a.lens, "JSON object of effect parameter values by name");
}

ldw::result<std::unique_ptr<ldw::effect_session>> open_effect(const effect_args& a) {
  return ldw::effect_session::open(a.plugin.empty() ? ldw::default_module_path() : a.plugin,
                                   a.threads);
}

// Opens the effect and gives it the user's parameter values.
ldw::result<std::unique_ptr<ldw::effect_session>> open_configured(const effect_args& a,
                                                                  ldw::param_settings* out) {
  auto session = open_effect(a);
  if (!session) return session;
  ldw::result<ldw::param_settings> settings =
      ldw::collect_settings((*session)->table(), a.lens, a.params);
  if (!settings) return ldw::error{settings.message()};
  ldw::status applied = (*session)->apply(*settings);
  if (!applied) return ldw::error{applied.message()};
  if (out) *out = *settings;
  return session;
}

ldw::result<std::pair<int, int>> parse_size(const std::string& text) {
  std::size_t x = text.find_first_of("xX");
  auto bad = [&] {
    return ldw::error{"--size \"" + text + "\": expected WIDTHxHEIGHT, e.g. 1920x1080"};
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

// UNKNOWN for an empty name: the input's data type.
OIIO::TypeDesc file_type_of(const std::string& name) {
  static const std::map<std::string, OIIO::TypeDesc> types = {{"uint8", OIIO::TypeDesc::UINT8},
                                                              {"uint16", OIIO::TypeDesc::UINT16},
                                                              {"half", OIIO::TypeDesc::HALF},
                                                              {"float", OIIO::TypeDesc::FLOAT}};
  auto it = types.find(name);
  if (it == types.end()) return OIIO::TypeDesc::UNKNOWN;
  return it->second;
}

std::optional<ldw::world_depth> depth_of(const std::string& name) {
  if (name == "8") return ldw::world_depth::u8;
  if (name == "16") return ldw::world_depth::u16;
  if (name == "float") return ldw::world_depth::f32;
  return std::nullopt;
}

void warn(const std::string& message) {
  std::cerr << "ldwarp: warning: " << message << "\n";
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
  bool per_frame = false;
  bool quiet = false;
};

int run_render(const render_options& o) {
  ldw::result<ldw::frame_pattern> in = ldw::frame_pattern::parse(o.in);
  if (!in) return fail(in.message());
  ldw::result<ldw::frame_pattern> out = ldw::frame_pattern::parse(o.out);
  if (!out) return fail(out.message());
  if (in->has_frame_field() != out->has_frame_field())
    return fail(in->has_frame_field()
                    ? "the input is a sequence, so the output needs a frame field too, e.g. "
                      "out.%04d.exr"
                    : "the output has a frame field but the input does not");
  if (in->has_frame_field() && o.frames.empty())
    return fail("the input is a sequence: say which frames with --frames, e.g. 1001-1100");
  if (!in->has_frame_field() && !o.frames.empty())
    return fail("--frames needs a sequence pattern such as plate.%04d.exr or plate.####.exr");
  std::vector<int> frames = {0};
  if (in->has_frame_field()) {
    ldw::result<std::vector<int>> list = ldw::parse_frame_list(o.frames);
    if (!list) return fail(list.message());
    frames = *list;
  }
  std::optional<ldw::world_depth> depth;
  if (!o.depth.empty()) depth = depth_of(o.depth);
  const OIIO::TypeDesc data_type = file_type_of(o.data_type);
  std::optional<ldw::overscan> overscan;
  if (!o.overscan.empty()) {
    ldw::result<ldw::overscan> parsed = ldw::parse_overscan(o.overscan);
    if (!parsed) return fail(parsed.message());
    overscan = *parsed;
  }
  ldw::render_path path = o.path == "plain" ? ldw::render_path::plain : ldw::render_path::smart;

  ldw::param_settings settings;
  auto session = open_configured(o.effect, &settings);
  if (!session) return fail(session.message());
  ldw::effect_session& effect = **session;
  // With overscan the field of view is the plate's place in the larger layer; a rectangle the
  // user gave is in plate pixels and moves with the plate.
  std::optional<ldw::param_value> fov_min, fov_max;
  for (const ldw::param_descriptor& d : effect.table()) {
    auto it = settings.find(d.index);
    if (it == settings.end()) continue;
    if (d.name == "FOV Min") fov_min = it->second;
    if (d.name == "FOV Max") fov_max = it->second;
  }

  ldw::shot_renderer renderer(effect, path, !o.per_frame && frames.size() > 1);
  // A single image reports nothing; a sequence reports every frame.
  ldw::progress progress(
      std::cerr, ldw::choose_progress_style(o.quiet || !in->has_frame_field(), 2), frames.size());
  // Up to five frames are in memory at once: the one being read ahead, the one rendering with its
  // output and the host's copies, and the output being written.
  const std::size_t memory = ldw::physical_memory_bytes() / 8;
  bool warned_dropped = false;
  bool warned_accounting = false;
  auto frame_message = [&](int frame, const std::string& message) {
    return in->has_frame_field() ? "frame " + std::to_string(frame) + ": " + message : message;
  };

  // Frame i + 1 is read and frame i - 1 written while frame i renders. Writes stay one at a time
  // and in order, so frames are reported in order and a failure names the earliest frame.
  // A written frame's output world is handed back to the renderer for a later frame.
  using write_job = std::pair<ldw::effect_session::frame, ldw::image_source>;
  struct pending_write {
    std::future<ldw::status> done;
    int frame = 0;
    std::string path;
    std::shared_ptr<write_job> job;
  };
  std::optional<pending_write> writing;
  ldw_host::World spare;
  auto finish_write = [&]() -> std::optional<std::string> {
    if (!writing) return std::nullopt;
    ldw::status s = writing->done.get();
    pending_write w = std::move(*writing);
    writing.reset();
    spare = std::move(w.job->first.output);
    if (!s) return frame_message(w.frame, s.message());
    progress.frame_done(w.frame, w.path);
    return std::nullopt;
  };
  auto stop = [&](const std::string& message) {
    std::optional<std::string> earlier = finish_write();
    progress.finish();
    return fail(earlier ? *earlier : message);
  };
  auto read_ahead = [&](std::size_t i) {
    return std::async(std::launch::async, [&in, &frames, depth, memory, i] {
      return ldw::read_image(in->path_for(frames[i]), depth, memory);
    });
  };

  std::future<ldw::result<ldw::loaded_image>> next = read_ahead(0);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const int frame = frames[i];
    const std::string out_path = out->path_for(frame);
    auto frame_fail = [&](const std::string& message) {
      return stop(frame_message(frame, message));
    };
    ldw::result<ldw::loaded_image> plate = next.get();
    if (i + 1 < frames.size()) next = read_ahead(i + 1);
    if (!plate) return frame_fail(plate.message());
    if (!plate->source.dropped.empty() && !warned_dropped) {
      std::string names;
      for (const std::string& n : plate->source.dropped)
        names += (names.empty() ? "" : ", ") + n;
      warn("channels other than colour and alpha are not written: " + names);
      warned_dropped = true;
    }
    ldw::padding pad;
    const ldw::world_image* layer = &plate->world;
    ldw::world_image padded;
    if (overscan) {
      pad = ldw::padding_for(*overscan, plate->world.width, plate->world.height);
      ldw::result<ldw::world_image> p = ldw::pad_world(plate->world, pad, memory);
      if (!p) return frame_fail(p.message());
      padded = std::move(p.value());
      layer = &padded;
      std::int64_t dx = std::int64_t{pad.x} * 65536, dy = std::int64_t{pad.y} * 65536;
      std::int64_t x0 = fov_min ? fov_min->x + dx : dx;
      std::int64_t y0 = fov_min ? fov_min->y + dy : dy;
      std::int64_t x1 = fov_max ? fov_max->x + dx : dx + std::int64_t{plate->world.width} * 65536;
      std::int64_t y1 = fov_max ? fov_max->y + dy : dy + std::int64_t{plate->world.height} * 65536;
      for (std::int64_t v : {x0, y0, x1, y1})
        if (v > INT32_MAX || v < INT32_MIN)
          return frame_fail("the field of view does not fit 16.16 with this overscan");
      ldw::status s =
          effect.set_fov(std::int32_t(x0), std::int32_t(y0), std::int32_t(x1), std::int32_t(y1));
      if (!s) return frame_fail(s.message());
    }
    // Renders while the previous frame is written, into the world of the frame before that: two
    // output worlds take turns.
    ldw::result<ldw::effect_session::frame> rendered = renderer.render(*layer, &spare);
    if (!rendered) return frame_fail(rendered.message());
    if (!rendered->warning.empty() && !warned_accounting) {
      warn(rendered->warning);
      warned_accounting = true;
    }
    if (std::optional<std::string> e = finish_write()) {
      progress.finish();
      return fail(*e);
    }
    auto job = std::make_shared<write_job>(std::move(rendered.value()), std::move(plate->source));
    writing =
        pending_write{std::async(std::launch::async,
                                 [job, out_path, data_type, pad] {
                                   return ldw::write_image(out_path, job->first.view(), job->second,
                                                           data_type, software, -pad.x, -pad.y);
                                 }),
                      frame, out_path, job};
  }
  if (std::optional<std::string> e = finish_write()) {
    progress.finish();
    return fail(*e);
  }
  progress.finish();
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
  auto session = open_configured(o.effect, nullptr);
  if (!session) return fail(session.message());
  ldw::result<std::vector<float>> st = ldw::render_stmap(**session, size->first, size->second);
  if (!st) return fail(st.message());
  ldw::status written = ldw::write_float_image(o.out, size->first, size->second, {"R", "G", "B"},
                                               st->data(), software);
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
  ldw::result<ldw::world_image> grid = ldw::make_grid(size->first, size->second, o.spacing);
  if (!grid) return fail(grid.message());
  auto session = open_configured(o.effect, nullptr);
  if (!session) return fail(session.message());
  ldw::result<ldw::effect_session::frame> f =
      (*session)->render(*grid, ldw::render_path::smart, false);
  if (!f) return fail(f.message());
  ldw::image_source like;
  like.spec = OIIO::ImageSpec(size->first, size->second, 4, OIIO::TypeDesc::UINT8);
  like.colour = {0, 1, 2};
  like.alpha = 3;
  ldw::status written =
      ldw::write_image(o.out, f->view(), like, file_type_of(o.data_type), software);
  if (!written) return fail(written.message());
  return 0;
}

const char* kind_name(ldw::param_kind k) {
  switch (k) {
    case ldw::param_kind::slider:
      return "slider";
    case ldw::param_kind::point:
      return "point";
    case ldw::param_kind::popup:
      return "popup";
  }
  return "?";
}

int run_params(const effect_args& a, bool json) {
  auto session = open_effect(a);
  if (!session) return fail(session.message());
  const ldw::param_table& table = (*session)->table();
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const ldw::param_descriptor& d : table) {
      nlohmann::json p = {{"index", d.index}, {"name", d.name}, {"type", kind_name(d.kind)}};
      if (d.kind == ldw::param_kind::slider) {
        p["default"] = d.slider_default / 65536.0;
        p["default_raw"] = d.slider_default;
        p["valid"] = {d.valid_min / 65536.0, d.valid_max / 65536.0};
        p["slider"] = {d.slider_min / 65536.0, d.slider_max / 65536.0};
        p["precision"] = d.precision;
      } else if (d.kind == ldw::param_kind::point) {
        p["default_percent"] = {d.x_default_percent / 65536.0, d.y_default_percent / 65536.0};
      } else {
        p["default"] = d.popup_default;
        p["choices"] = d.choices;
      }
      list.push_back(p);
    }
    std::cout << list.dump(2) << "\n";
    return 0;
  }
  std::printf("%-5s  %-26s  %-6s  %-26s  %-14s  %-14s  %s\n", "index", "name", "type", "default",
              "valid", "slider", "precision");
  std::fflush(stdout);
  for (const ldw::param_descriptor& d : table) {
    std::string dflt, valid, slider, precision;
    if (d.kind == ldw::param_kind::slider) {
      dflt = ldw::fixed_to_exact_text(d.slider_default);
      valid =
          ldw::fixed_to_short_text(d.valid_min) + " .. " + ldw::fixed_to_short_text(d.valid_max);
      slider =
          ldw::fixed_to_short_text(d.slider_min) + " .. " + ldw::fixed_to_short_text(d.slider_max);
      precision = std::to_string(d.precision);
    } else if (d.kind == ldw::param_kind::point) {
      dflt = ldw::fixed_to_short_text(d.x_default_percent) + "%, " +
             ldw::fixed_to_short_text(d.y_default_percent) + "% of the layer";
    } else {
      if (d.popup_default >= 1 && d.popup_default <= int(d.choices.size()))
        dflt = std::to_string(d.popup_default) + " \"" + d.choices[d.popup_default - 1] + "\"";
      for (std::size_t i = 0; i < d.choices.size(); ++i)
        valid += (i ? ", " : "") + std::to_string(i + 1) + " \"" + d.choices[i] + "\"";
    }
    char line[512];
    std::snprintf(line, sizeof line, "%-5d  %-26s  %-6s  %-26s  %-14s  %-14s  %s", d.index,
                  d.name.c_str(), kind_name(d.kind), dflt.c_str(), valid.c_str(), slider.c_str(),
                  precision.c_str());
    std::string text = line;
    text.erase(text.find_last_not_of(' ') + 1);
    std::cout << text << "\n";
  }
  return 0;
}

int run_about(const effect_args& a) {
  auto session = open_effect(a);
  if (!session) return fail(session.message());
  ldw::result<std::string> text = (*session)->about();
  if (!text) return fail(text.message());
  // The host's texts break lines with carriage returns.
  std::string lines = *text;
  std::replace(lines.begin(), lines.end(), '\r', '\n');
  std::cout << lines << "\n";
  return 0;
}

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
                         "Transparent border around the plate: N pixels or P% of its size");
  render_cmd->add_flag("--per-frame", render.per_frame,
                       "Render every frame through the effect instead of reusing the first "
                       "frame's sample positions");
  render_cmd->add_flag("-q,--quiet", render.quiet, "No progress on standard error");
  // The farm: chunks of frames here, or a job array on Slurm (farm_command.h).
  ldw_cli::farm_options farm;
  ldw_cli::add_farm_options(render_cmd, farm);
  auto render_settings = [](const render_options& o) {
    return ldw::render_settings{
        o.in,          o.out,  o.frames, o.effect.plugin, o.effect.threads, o.effect.params,
        o.effect.lens, o.path, o.depth,  o.data_type,     o.overscan,       o.per_frame,
        o.quiet};
  };
  auto render_here = [](const ldw::render_settings& s) {
    render_options o;
    o.effect = {s.plugin, s.threads, s.params, s.lens};
    std::tie(o.in, o.out, o.frames, o.path, o.depth, o.data_type, o.overscan) =
        std::tie(s.in, s.out, s.frames, s.path, s.depth, s.data_type, s.overscan);
    o.per_frame = s.per_frame;
    o.quiet = s.quiet;
    return run_render(o);
  };
  auto check_effect = [](const ldw::render_settings& s) -> ldw::result<std::string> {
    auto session = open_configured({s.plugin, 1, s.params, s.lens}, nullptr);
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
    if (render_cmd->parsed())
      return ldw_cli::run_render_command(render_settings(render), farm,
                                         {render_here, check_effect});
    if (stmap_cmd->parsed()) return run_stmap(stmap);
    if (grid_cmd->parsed()) return run_grid(grid);
    if (params_cmd->parsed()) return run_params(params, params_json);
    if (about_cmd->parsed()) return run_about(about);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}
