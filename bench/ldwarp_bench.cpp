// ldwarp's speed. The lens throughout: test_lenses::benchmark(), a filmback of 3.6 x 2.4 cm,
// "Distortion" 0.1, "Anamorphic Squeeze" 1.2, "Quartic Distortion" 0.02, Remove Distortion, the
// field of view the full frame.
//
// BM_RecordedWarp: one 4K float frame warped with recorded positions by the host's sampler, into a
// new world. BM_RecordedWarpInto: the same as a shot does it, packed positions into a world reused
// from frame to frame (the target: at most 12 ms). BM_ReplayFrame: the same through the tool's shot
// renderer, which reads the tool's image in place and writes into an earlier frame's world.
// BM_Shot: the executable on a 100-frame shot read from and written to EXR files, with and without
// recorded positions; the counter fps is frames per second of the whole run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lens_model/lens_settings.h"
#include "pixels/image.h"
#include "pixels/replay.h"
#include "shot/effect_runner.h"
#include "shot/image_io.h"
#include "shot/memory_budget.h"
#include "shot/shot.h"
#include "tests/support/test_lenses.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 3840, kHeight = 2160, kFrames = 100;

ldw::pixels::Image plate() {
  ldw::pixels::Image w =
      ldw::make_image(kWidth, kHeight, ldw::pixels::Depth::kFloat, ldw::physical_memory_bytes())
          .value();
  for (int y = 0; y < kHeight; ++y) {
    PF_PixelFloat* row = w.row<PF_PixelFloat>(y);
    for (int x = 0; x < kWidth; ++x)
      row[x] = PF_PixelFloat{1.0f, float(x) / kWidth, float(y) / kHeight,
                             ((x / 64 + y / 64) % 2) ? 0.9f : 0.1f};
  }
  return w;
}

// The benchmarks' lens as a lens file, for the executable and for the library alike.
std::string lens_file(const fs::path& dir) {
  const brax::lens_settings lens = test_lenses::benchmark();
  std::ofstream out(dir / "lens.json");
  out.precision(17);
  out << "{";
  const char* separator = "";
  for (brax::lens_field f : brax::lens_data_fields) {
    out << separator << "\"" << brax::effect_name(f) << "\": " << brax::number_of(lens, f);
    separator = ", ";
  }
  for (brax::lens_field f : brax::coefficient_fields)
    out << separator << "\"" << brax::effect_name(f) << "\": " << brax::number_of(lens, f);
  out << ", \"" << brax::effect_name(brax::lens_field::distortion_mode)
      << "\": " << static_cast<int>(lens.mode) << "}\n";
  return (dir / "lens.json").string();
}

std::unique_ptr<ldw::effect_session> session() {
  auto s = ldw::effect_session::open(LDWARP_MODULE, 0);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    std::exit(1);
  }
  ldw::settings values((*s)->table());
  ldw::status set = values.set_lens(test_lenses::benchmark());
  if (set) set = (*s)->apply(values.values());
  if (!set) {
    std::fprintf(stderr, "%s\n", set.message().c_str());
    std::exit(1);
  }
  return std::move(s.value());
}

void BM_RecordedWarp(benchmark::State& state) {
  auto s = session();
  const ldw::pixels::Image layer = plate();
  auto recorded = s->render(layer, ldw::render_path::smart, true);
  for (auto _ : state) {
    ldw::pixels::Image out = ldw::pixels::warp_with_positions(layer, recorded->positions, 0);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_RecordedWarp)->Unit(benchmark::kMillisecond)->UseRealTime();

// As a shot warps: packed positions, the layer's own pixels as the source, one output world
// written over and over.
void BM_RecordedWarpInto(benchmark::State& state) {
  auto s = session();
  const ldw::pixels::Image layer = plate();
  auto recorded = s->render(layer, ldw::render_path::smart, true);
  const ldw::pixels::PackedPositions packed(recorded->positions);
  ldw::pixels::Image out(kWidth, kHeight, ldw::pixels::Depth::kFloat);
  for (auto _ : state) {
    ldw::pixels::warp_with_positions(*layer.get(), ldw::pixels::Depth::kFloat, packed, &out,
                                     int(state.range(0)));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
// Argument: threads, 0 = all cores.
BENCHMARK(BM_RecordedWarpInto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// BM_RecordedWarpInto through each filter on all cores, the price of a replayed frame.
// Argument: filter, 0 bilinear, 1 bicubic, 2 lanczos3.
void BM_RecordedWarpFilter(benchmark::State& state) {
  auto s = session();
  const ldw::pixels::Image layer = plate();
  const ldw::pixels::Filter filter = ldw::pixels::kFilters[state.range(0)];
  auto recorded = s->render(layer, ldw::render_path::smart, true);
  const ldw::pixels::PackedPositions packed(recorded->positions);
  ldw::pixels::Image out(kWidth, kHeight, ldw::pixels::Depth::kFloat);
  for (auto _ : state) {
    ldw::pixels::warp_with_positions(*layer.get(), ldw::pixels::Depth::kFloat, packed, &out, 0,
                                     filter);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetLabel(ldw::pixels::filter_name(filter));
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_RecordedWarpFilter)
    ->ArgName("filter")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReplayFrame(benchmark::State& state) {
  auto s = session();
  const ldw::pixels::Image layer = plate();
  ldw::shot_renderer shot(*s, ldw::render_path::smart, true);
  shot.render(layer);        // records
  ldw::pixels::Image spare;  // handed back as the shot loop does once a frame is written
  for (auto _ : state) {
    auto f = shot.render(layer, &spare);
    benchmark::DoNotOptimize(f->view().data);
    spare = std::move(f->output);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ReplayFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Shot(benchmark::State& state, bool recorded) {
  fs::path dir = fs::temp_directory_path() / ("ldwarp_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  // One plate, read as 100 frames.
  const ldw::pixels::Image layer = plate();
  ldw::image_source like;
  like.spec = OIIO::ImageSpec(kWidth, kHeight, 4, OIIO::TypeDesc::FLOAT);
  like.spec.alpha_channel = 3;
  like.colour = {0, 1, 2};
  like.alpha = 3;
  like.associated = true;
  ldw::write_image((dir / "plate.0001.exr").string(), layer, like, OIIO::TypeDesc::UNKNOWN,
                   "bench");
  for (int f = 2; f <= kFrames; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "plate.%04d.exr", f);
    fs::create_symlink("plate.0001.exr", dir / name);
  }
  std::string cmd = std::string("'") + LDWARP_EXE + "' render '" +
                    (dir / "plate.####.exr").string() + "' '" +
                    (dir / "out/out.####.exr").string() + "' --frames 1-" +
                    std::to_string(kFrames) + " --quiet" + (recorded ? "" : " --per-frame");
  cmd += " --lens '" + lens_file(dir) + "'";
  cmd += " > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ldwarp failed");
  }
  state.counters["fps"] =
      benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  fs::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_Shot, recorded_positions, true)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Shot, every_frame_through_the_effect, false)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
