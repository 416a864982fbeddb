// windows_check: drives the effect module through the standalone host, the same program on Linux
// and on Windows, so that the two systems can be held against each other frame for frame.
//
//   windows_check pipl <module>
//       Reads the module's property list as the system's own host would (Windows: resource "PIPL"
//       16000 through FindResource, LoadResource and SizeofResource; Linux: <stem>.pipl beside the
//       module), checks it, and on Windows checks that EntryPointFunc is the module's only export.
//   windows_check render [--threads N] <module> <folder>
//       Loads the module, runs global and parameter setup, renders every lens case of the table
//       below on the smart path at 8, 16 and float and on the plain path (8 bits), and writes the
//       frames into <folder>. Beside each case's frames goes a map of the lens model itself over
//       the same pixels, in doubles: the frames pass through 16.16 positions and rounded samples,
//       which hide a difference in the last bits of the model's arithmetic; the map does not.
//   windows_check compare <reference folder> <candidate folder>
//       Compares two such folders byte for byte; names the first difference.
//
// Exit status 0 when everything holds, 1 otherwise, with the reason on standard error.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "frame_set.h"
#include "host/effect_instance.h"
#include "host/module.h"
#include "host/property_list.h"
#include "pixels/depth.h"
#include "pixels/image.h"
#include "lens_model/lens_settings.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"
#include "tests/support/test_lenses.h"

namespace {

using ldw::pixels::Depth;
using ldw::pixels::Image;
using ldw_check::frame;
using ldw_host::RenderPath;

constexpr std::size_t pipl_size = 326;
constexpr int pipl_property_count = 12;
constexpr char entry_point_name[] = "EntryPointFunc";

// The layer: odd in both directions, so the centre falls on a pixel and no row or column pairs up.
constexpr int layer_width = 97;
constexpr int layer_height = 61;

// One lens setting, values as the user would type them; the sliders take them in 16.16.
struct lens_case {
  const char* name;
  brax::lens_settings lens;
};

using brax::layer_point;
constexpr brax::distortion_mode apply_distortion = brax::distortion_mode::apply;
constexpr brax::distortion_mode remove_distortion = brax::distortion_mode::remove;

// Both directions, the model at rest and well away from it, anamorphic squeeze, an off-centre lens,
// a non-square pixel, and a field of view that is not the layer.
// Each lens in the effect's parameter order: focal length mm, filmback cm, FOV Min and FOV Max in
// layer pixels, lens center offset cm, pixel aspect, mode; Distortion, Anamorphic Squeeze,
// Curvature X, Curvature Y, Quartic.
// clang-format off
const lens_case lens_cases[] = {
    {"remove_at_rest",
     {33, 3.6, 2.4, layer_point{0, 0}, layer_point{97, 61}, 0, 0, 1, remove_distortion,
      0, 1, 0, 0, 0}},
    {"remove_barrel",
     {35, 3.6, 2.4, layer_point{0, 0}, layer_point{97, 61}, 0, 0, 1, remove_distortion,
      0.12, 1, 0.03, -0.02, 0.04}},
    {"apply_barrel",
     {35, 3.6, 2.4, layer_point{0, 0}, layer_point{97, 61}, 0, 0, 1, apply_distortion,
      0.12, 1, 0.03, -0.02, 0.04}},
    {"apply_pincushion_squeezed",
     {50, 3.6, 2.4, layer_point{-4.5, -3}, layer_point{101.25, 64.5}, 0.05, -0.03, 1.1,
      apply_distortion, -0.18, 1.25, 0, 0, 0.06}},
    {"remove_strong",
     {24, 3.6, 2.0, layer_point{2, 1.5}, layer_point{95, 60}, -0.02, 0.04, 1, remove_distortion,
      0.3, 0.9, -0.05, 0.05, 0.2}},
};
// clang-format on

struct depth_case {
  Depth depth;
  RenderPath path;
  const char* suffix;
  int bits;
};
// The plain path renders at 8 bits only.
const depth_case depth_cases[] = {
    {Depth::k8, RenderPath::kSmart, "smart-8", 8},
    {Depth::k16, RenderPath::kSmart, "smart-16", 16},
    {Depth::kFloat, RenderPath::kSmart, "smart-float", 32},
    {Depth::k8, RenderPath::kPlain, "plain-8", 8},
};

// A deterministic layer at the given depth: colour patterns that differ per channel and per pixel,
// a ramp of partial alpha along the left edge and scattered transparent pixels, so that the
// alpha-weighted sampling is exercised. Every value is exact at its depth (float values are
// integers over 2^15).
Image synthetic_layer(Depth depth) {
  Image layer(layer_width, layer_height, depth);
  for (int y = 0; y < layer_height; ++y) {
    for (int x = 0; x < layer_width; ++x) {
      unsigned code[4];
      code[0] = x < 12 ? unsigned(x) * 32768u / 12u : ((x * 7 + y * 3) % 23 == 0 ? 0u : 32768u);
      for (int c = 1; c < 4; ++c) {
        code[c] = (unsigned(x) * 1031u + unsigned(y) * 517u + unsigned(c) * 4099u +
                   unsigned(x * y) * 7u) %
                  32769u;
      }
      switch (depth) {
        case Depth::k8: {
          PF_Pixel8& p = layer.at<PF_Pixel8>(x, y);
          p = {A_u_char(code[0] * 255u / 32768u), A_u_char(code[1] * 255u / 32768u),
               A_u_char(code[2] * 255u / 32768u), A_u_char(code[3] * 255u / 32768u)};
          break;
        }
        case Depth::k16:
          layer.at<PF_Pixel16>(x, y) = {A_u_short(code[0]), A_u_short(code[1]), A_u_short(code[2]),
                                        A_u_short(code[3])};
          break;
        case Depth::kFloat:
          // Colour up to 1.25: float colour may exceed white.
          layer.at<PF_PixelFloat>(x, y) = {
              float(code[0]) / 32768.0f, float(code[1] * 5u / 4u) / 32768.0f,
              float(code[2] * 5u / 4u) / 32768.0f, float(code[3] * 5u / 4u) / 32768.0f};
          break;
      }
    }
  }
  return layer;
}

frame frame_of(const Image& world, const std::string& name, int bits) {
  frame f;
  f.name = name;
  f.width = world.width();
  f.height = world.height();
  f.depth = bits;
  std::size_t row_bytes = std::size_t(world.width()) * ldw::pixels::bytes_per_pixel(world.depth());
  const auto* base = reinterpret_cast<const std::uint8_t*>(world.get()->data);
  for (int y = 0; y < world.height(); ++y) {
    const std::uint8_t* row = base + std::size_t(y) * std::size_t(world.rowbytes());
    f.bytes.insert(f.bytes.end(), row, row + row_bytes);
  }
  return f;
}

// The model fed with a case's lens data as the effect feeds it (16.16 slider values, focal length
// in cm), at every pixel centre of the layer in unit coordinates: undistort, then distort from the
// model's own start grid.
frame model_map(const lens_case& c) {
  std::unique_ptr<vorx_ld_plugin> model(new vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>);
  brax::set_lens(*model, test_lenses::on_sliders(c.lens));

  frame f;
  f.name = std::string(c.name) + "-model";
  f.width = layer_width;
  f.height = layer_height;
  f.depth = 64;
  for (int y = 0; y < layer_height; ++y) {
    for (int x = 0; x < layer_width; ++x) {
      double unit_x = (x + 0.5) / layer_width, unit_y = (y + 0.5) / layer_height;
      double values[4] = {};
      model->undistort(unit_x, unit_y, values[0], values[1]);
      model->distort(unit_x, unit_y, values[2], values[3]);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(values);
      f.bytes.insert(f.bytes.end(), bytes, bytes + sizeof values);
    }
  }
  return f;
}

// A frame all of whose pixels are transparent black means the render did nothing; two systems
// that both do nothing would still compare equal.
std::size_t non_zero_pixels(const frame& f) {
  std::size_t n = 0;
  std::size_t size = std::size_t(ldw_check::pixel_bytes(f.depth));
  for (std::size_t i = 0; i < f.bytes.size(); i += size) {
    for (std::size_t b = 0; b < size; ++b) {
      if (f.bytes[i + b] != 0) {
        ++n;
        break;
      }
    }
  }
  return n;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "windows_check: %s\n", message.c_str());
  return 1;
}

// ---- property list ---------------------------------------------------------------------------

#if defined(_WIN32)

BOOL CALLBACK collect_language(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR list) {
  reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
  return TRUE;
}

// The resource as a Windows host reads it, from the module mapped as an image resource (nothing of
// the module runs). Every language of PIPL 16000 is listed: there must be exactly one, 1033.
bool read_pipl(const std::string& module, std::vector<std::uint8_t>& bytes, std::string& error) {
  HMODULE data = LoadLibraryExA(module.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!data) {
    error = "LoadLibraryEx(" + module + ") failed, error " + std::to_string(GetLastError());
    return false;
  }
  bool ok = false;
  std::vector<WORD> languages;
  EnumResourceLanguagesA(data, "PIPL", MAKEINTRESOURCEA(16000), collect_language,
                         reinterpret_cast<LONG_PTR>(&languages));
  WORD us_english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  if (languages.size() != 1 || languages[0] != us_english) {
    error = "resource PIPL 16000 exists in " + std::to_string(languages.size()) + " language(s)" +
            (languages.empty() ? "" : ", the first " + std::to_string(languages[0])) +
            "; expected language 1033 only";
  } else if (HRSRC found = FindResourceExA(data, "PIPL", MAKEINTRESOURCEA(16000), us_english)) {
    DWORD size = SizeofResource(data, found);
    HGLOBAL loaded = LoadResource(data, found);
    const void* p = loaded ? LockResource(loaded) : nullptr;
    if (p) {
      bytes.assign(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + size);
      ok = true;
    } else {
      error = "LoadResource of PIPL 16000 failed";
    }
  } else {
    error = "FindResourceEx found no PIPL 16000 in language 1033";
  }
  FreeLibrary(data);
  return ok;
}

// The names the module exports, from its export directory.
bool read_exports(const std::string& module, std::vector<std::string>& names, std::string& error) {
  HMODULE image = LoadLibraryExA(module.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (!image) {
    error = "LoadLibraryEx(" + module + ") failed, error " + std::to_string(GetLastError());
    return false;
  }
  const auto* base = reinterpret_cast<const std::uint8_t*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress != 0 && dir.Size != 0) {
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* name_rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
      names.emplace_back(reinterpret_cast<const char*>(base + name_rvas[i]));
    }
    // Exports by ordinal only have no name; count them as anonymous entries.
    for (DWORD i = exports->NumberOfNames; i < exports->NumberOfFunctions; ++i) {
      names.emplace_back("#ordinal");
    }
  }
  FreeLibrary(image);
  return true;
}

#else

bool read_pipl(const std::string& module, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::filesystem::path path(module);
  path.replace_extension(".pipl");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path.string();
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

#endif

int check_pipl(const std::string& module) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!read_pipl(module, bytes, error)) return fail(error);
  if (bytes.size() != pipl_size) {
    return fail("the property list holds " + std::to_string(bytes.size()) + " bytes, expected " +
                std::to_string(pipl_size));
  }
  ldw_host::PropertyList list;
  if (!ldw_host::parse_property_list(bytes.data(), bytes.size(), &list, &error)) {
    return fail("the property list does not parse: " + error);
  }
  if (list.properties.size() != std::size_t(pipl_property_count)) {
    return fail("the property list has " + std::to_string(list.properties.size()) +
                " properties, expected " + std::to_string(pipl_property_count));
  }
  if (list.entry_point != entry_point_name) {
    return fail("the property list names the entry point '" + list.entry_point + "'");
  }
#if defined(_WIN32)
  std::vector<std::string> exports;
  if (!read_exports(module, exports, error)) return fail(error);
  if (exports.size() != 1 || exports[0] != entry_point_name) {
    std::string all;
    for (const std::string& e : exports)
      all += " " + e;
    return fail("the module exports" + (all.empty() ? std::string(" nothing") : all) +
                "; expected EntryPointFunc only");
  }
  std::printf(
      "PIPL 16000 (language 1033): %zu bytes, %d properties, entry point %s, the only "
      "export\n",
      bytes.size(), pipl_property_count, list.entry_point.c_str());
#else
  std::printf("property list: %zu bytes, %d properties, entry point %s\n", bytes.size(),
              pipl_property_count, list.entry_point.c_str());
#endif
  return 0;
}

// ---- rendering -------------------------------------------------------------------------------

bool set_lens(ldw_host::EffectInstance& effect, const lens_case& c) {
  const brax::lens_settings& l = c.lens;
  bool ok = true;
  for (brax::lens_field f : brax::lens_data_fields)
    ok = ok && effect.set_slider(brax::effect_index(f), test_lenses::slider_raw(l, f));
  for (brax::lens_field f : brax::coefficient_fields)
    ok = ok && effect.set_slider(brax::effect_index(f), test_lenses::slider_raw(l, f));
  const auto point = [&](brax::lens_field f, const brax::layer_point& p) {
    std::int32_t x = 0, y = 0;
    return brax::double_to_fixed(p.x, x) && brax::double_to_fixed(p.y, y) &&
           effect.set_point(brax::effect_index(f), x, y);
  };
  return ok && point(brax::lens_field::fov_min, *l.fov_min) &&
         point(brax::lens_field::fov_max, *l.fov_max) &&
         effect.set_popup(brax::effect_index(brax::lens_field::distortion_mode),
                          static_cast<int>(l.mode));
}

int render(const std::string& module_path, const std::string& folder, int threads) {
  std::string error;
  std::unique_ptr<ldw_host::Module> module = ldw_host::Module::load(module_path, &error);
  if (!module) return fail("cannot load " + module_path + ": " + error);

  ldw_host::HostOptions options;
  options.threads = threads;
  ldw_host::EffectInstance effect(*module, options);
  ldw_host::CommandResult setup = effect.setup();
  if (!setup.ok()) {
    return fail("setup failed: error " + std::to_string(setup.err) + " " + setup.host_error + " " +
                setup.return_msg + " (" + setup.accounting.describe() + ")");
  }
  if (effect.num_params() != brax::effect_index(brax::first_coefficient) + 5) {
    return fail("the effect has " + std::to_string(effect.num_params()) + " parameters, expected " +
                std::to_string(brax::effect_index(brax::first_coefficient) + 5));
  }

  const Image layers[] = {synthetic_layer(Depth::k8), synthetic_layer(Depth::k16),
                          synthetic_layer(Depth::kFloat)};
  std::vector<frame> frames;
  for (const lens_case& lens : lens_cases) {
    for (int i = 0; i < effect.num_params(); ++i)
      effect.reset_param(i);
    if (!set_lens(effect, lens)) return fail(std::string("cannot set the lens of ") + lens.name);
    for (const depth_case& d : depth_cases) {
      std::string name = std::string(lens.name) + "-" + d.suffix;
      const Image& layer = layers[int(d.depth)];
      ldw_host::FrameResult result = effect.render_frame(layer, d.depth, d.path);
      if (!result.ok()) {
        return fail("frame " + name + ": error " + std::to_string(result.err) + " " +
                    result.host_error + " " + result.return_msg + " (" +
                    result.accounting.describe() + ")");
      }
      frame f = frame_of(result.output, name, d.bits);
      std::size_t lit = non_zero_pixels(f);
      if (lit * 2 < std::size_t(f.width) * std::size_t(f.height)) {
        return fail("frame " + name + ": only " + std::to_string(lit) + " of " +
                    std::to_string(f.width * f.height) + " pixels are not transparent black");
      }
      frames.push_back(std::move(f));
    }
    frames.push_back(model_map(lens));
  }

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder + ": " + ec.message());
  if (!ldw_check::write_frame_set(folder, frames, error)) return fail(error);
  std::printf(
      "rendered %zu frames (%zu lens cases; smart 8, 16, float; plain 8; model map) into "
      "%s\n",
      frames.size(), std::size(lens_cases), folder.c_str());
  return 0;
}

int compare(const std::string& reference_folder, const std::string& candidate_folder) {
  std::vector<frame> reference, candidate;
  std::string error;
  if (!ldw_check::read_frame_set(reference_folder, reference, error)) return fail(error);
  if (!ldw_check::read_frame_set(candidate_folder, candidate, error)) return fail(error);
  ldw_check::comparison result = ldw_check::compare_frame_sets(reference, candidate);
  if (!result.identical) {
    return fail(candidate_folder + " differs from " + reference_folder + ": " +
                result.first_difference);
  }
  std::printf("%d frames identical byte for byte (%s against %s)\n", result.frames_compared,
              candidate_folder.c_str(), reference_folder.c_str());
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: windows_check pipl <module>\n"
               "       windows_check render [--threads N] <module> <folder>\n"
               "       windows_check compare <reference folder> <candidate folder>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string mode = args[0];
  args.erase(args.begin());
  try {
    if (mode == "pipl" && args.size() == 1) return check_pipl(args[0]);
    if (mode == "render") {
      int threads = 0;
      if (args.size() >= 2 && args[0] == "--threads") {
        threads = std::stoi(args[1]);
        args.erase(args.begin(), args.begin() + 2);
      }
      if (args.size() == 2) return render(args[0], args[1], threads);
    }
    if (mode == "compare" && args.size() == 2) return compare(args[0], args[1]);
  } catch (const std::exception& e) {
    return fail(std::string("unexpected exception: ") + e.what());
  }
  return usage();
}
