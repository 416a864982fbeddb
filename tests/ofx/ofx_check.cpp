// ofx_check: renders frames through an OpenFX bundle with our test host, the same program on Linux
// and on Windows, so that the Win64 bundle can be held against the Linux one byte for byte.
//
//   ofx_check render <bundle> <folder>
//       Loads the bundle (Contents/Linux-x86-64 or Contents/Win64), describes it, renders every
//       case of the table below and writes the frames into <folder> (tests/windows/frame_set.h).
//   ofx_check compare <reference folder> <candidate folder>
//       Compares two such folders byte for byte; names the first difference.
//
// Exit status 0 when everything holds, 1 otherwise, with the reason on standard error.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "frame_set.h"
#include "test_host.h"

namespace {

using ofx_test::plate;
using ofx_test::sample_type;

// Seeded pixels from integer arithmetic alone (no maths library), so that both systems make the
// same plate: an opaque band, a band of random alpha, and one of transparent and half-transparent
// pixels with colour under them; float colour above white here and there.
plate make_plate(int width, int height, sample_type type, unsigned seed) {
  plate p;
  p.width = width;
  p.height = height;
  p.channels = 4;
  p.type = type;
  p.bytes.assign(p.row_bytes() * std::size_t(height), 0);
  std::uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 24);
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double v[4];
      for (int k = 0; k < 3; ++k)
        v[k] = next();
      v[3] = x < width / 3 ? 1.0 : x < 2 * width / 3 ? next() : (x + y) % 3 == 0 ? 0.0 : 0.5;
      if (type == sample_type::float_ && (x + 2 * y) % 11 == 0) v[0] = 1.75;
      for (int k = 0; k < 4; ++k) {
        const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4 + k;
        const double u = v[k] > 1.0 && type != sample_type::float_ ? 1.0 : v[k];
        if (type == sample_type::byte) {
          p.bytes[i] = std::uint8_t(u * 255.0 + 0.5);
        } else if (type == sample_type::short_) {
          const std::uint16_t s = std::uint16_t(u * 65535.0 + 0.5);
          std::memcpy(&p.bytes[i * 2], &s, 2);
        } else {
          const float f = float(u);
          std::memcpy(&p.bytes[i * 4], &f, 4);
        }
      }
    }
  return p;
}

struct check_case {
  const char* name;
  sample_type type;
  const char* premultiplication;
  int mode;  // 0 Apply, 1 Remove
  int filter;
  double overscan;
  bool tiles;  // 13 x 7 tiles on three threads, sources cut to their regions, rows downward
  bool keyed;  // Distortion keyed 0.1 at 1 and 0.2 at 10, rendered at 4
  bool half;   // the half-size source at render scale 0.5
};

const check_case kCases[] = {
    {"byte_remove", sample_type::byte, kOfxImageAlphaUnPremultiplied, 1, 0, 0, false, false, false},
    {"byte_apply_overscan_bicubic", sample_type::byte, kOfxImageAlphaUnPremultiplied, 0, 1, 10,
     false, false, false},
    {"short_remove_overscan_lanczos", sample_type::short_, kOfxImageAlphaUnPremultiplied, 1, 2, 5,
     false, false, false},
    {"float_premultiplied_remove", sample_type::float_, kOfxImageAlphaPremultiplied, 1, 0, 0, false,
     false, false},
    {"float_straight_apply_lanczos", sample_type::float_, kOfxImageAlphaUnPremultiplied, 0, 2, 0,
     false, false, false},
    {"float_tiles_remove_bicubic", sample_type::float_, kOfxImageAlphaPremultiplied, 1, 1, 10, true,
     false, false},
    {"short_keyed_frame_4", sample_type::short_, kOfxImageAlphaUnPremultiplied, 1, 0, 0, false,
     true, false},
    {"float_half_scale", sample_type::float_, kOfxImageAlphaUnPremultiplied, 1, 0, 10, false, false,
     true},
};

constexpr int kWidth = 38, kHeight = 24;  // even, for the half-size source

int depth_bits(sample_type t) {
  return t == sample_type::byte ? 8 : t == sample_type::short_ ? 16 : 32;
}

bool render(const std::string& bundle, const std::string& folder) {
  ofx_test::host h(bundle);
  if (h.load_and_describe() != kOfxStatOK) {
    std::fprintf(stderr, "ofx_check: the bundle did not load and describe\n");
    return false;
  }
  std::vector<ldw_check::frame> frames;
  unsigned seed = 1;
  for (const check_case& c : kCases) {
    auto inst = h.create_instance(kOfxImageEffectContextFilter, 4, c.type, c.premultiplication);
    if (!inst) {
      std::fprintf(stderr, "ofx_check: %s: no instance\n", c.name);
      return false;
    }
    const plate full = make_plate(kWidth, kHeight, c.type, seed++);
    inst->set_source(full);
    if (c.half) {
      inst->set_source(make_plate(kWidth / 2, kHeight / 2, c.type, seed++), 0.5);
      inst->set_value("fovMin", {6, kHeight - 4});
      inst->set_value("fovMax", {kWidth - 2, 3});
    }
    inst->set_value("focalLengthMm", {35});
    inst->set_value("filmbackWidthCm", {3.6});
    inst->set_value("filmbackHeightCm", {2.4});
    inst->set_value("lensCenterOffsetXCm", {0.05});
    inst->set_value("lensCenterOffsetYCm", {-0.03});
    inst->set_value("distortion", {0.12});
    inst->set_value("anamorphicSqueeze", {1.1});
    inst->set_value("curvatureX", {0.03});
    inst->set_value("curvatureY", {-0.02});
    inst->set_value("quarticDistortion", {0.01});
    inst->set_value("distortionMode", {double(c.mode)});
    inst->set_value("filter", {double(c.filter)});
    inst->set_value("overscan", {c.overscan});
    ofx_test::render_request r;
    if (c.keyed) {
      inst->set_key("distortion", 1, {0.1});
      inst->set_key("distortion", 10, {0.2});
      r.time = 4;
    }
    if (c.half) r.scale = 0.5;
    if (c.tiles) {
      OfxRectD rod{};
      inst->region_of_definition(0, &rod);
      r.tiles = ofx_test::tiles_of(ofx_test::pixels_of(rod, 1), 13, 7);
      r.threads = 3;
      r.images.source_whole = false;
      r.images.negative_rows = true;
      r.images.row_padding = 8;
    }
    ofx_test::frame f;
    if (inst->render(r, &f) != kOfxStatOK) {
      std::fprintf(stderr, "ofx_check: %s: the render failed: %s\n", c.name,
                   inst->persistent_message().c_str());
      return false;
    }
    frames.push_back(
        {c.name, f.pixels.width, f.pixels.height, depth_bits(c.type), std::move(f.pixels.bytes)});
  }
  for (const std::string& fault : h.faults()) {
    std::fprintf(stderr, "ofx_check: the host refused a call: %s\n", fault.c_str());
    return false;
  }
  std::string message;
  std::filesystem::create_directories(folder);
  if (!ldw_check::write_frame_set(folder, frames, message)) {
    std::fprintf(stderr, "ofx_check: %s\n", message.c_str());
    return false;
  }
  std::printf("ofx_check: %zu frames written to %s\n", frames.size(), folder.c_str());
  return true;
}

bool compare(const std::string& reference, const std::string& candidate) {
  std::vector<ldw_check::frame> a, b;
  std::string message;
  if (!ldw_check::read_frame_set(reference, a, message) ||
      !ldw_check::read_frame_set(candidate, b, message)) {
    std::fprintf(stderr, "ofx_check: %s\n", message.c_str());
    return false;
  }
  const ldw_check::comparison c = ldw_check::compare_frame_sets(a, b);
  if (!c.identical) {
    std::fprintf(stderr, "ofx_check: %s\n", c.first_difference.c_str());
    return false;
  }
  std::printf("ofx_check: %d frames identical\n", c.frames_compared);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "render" && argc == 4) return render(argv[2], argv[3]) ? 0 : 1;
    if (command == "compare" && argc == 4) return compare(argv[2], argv[3]) ? 0 : 1;
    std::fprintf(stderr,
                 "usage: ofx_check render <bundle> <folder> | compare <reference> <candidate>\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ofx_check: %s\n", e.what());
  }
  return 1;
}
