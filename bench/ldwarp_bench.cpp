// ldwarp's speed. The lens throughout: test_lenses::benchmark(), a filmback of 3.6 x 2.4 cm,
// "Distortion" 0.1, "Anamorphic Squeeze" 1.2, "Quartic Distortion" 0.02, Remove Distortion, the
// field of view the full frame.
//
// BM_RecordedWarp: one 4K float frame warped with recorded positions by the host's sampler, into a
// new world. BM_RecordedWarpInto: the same as a shot does it, packed positions into a world reused
// from frame to frame (the target: at most 12 ms). BM_ReplayFrame: the same through the tool's shot
// renderer, which reads the tool's image in place and writes into an earlier frame's world.
// BM_Shot: the executable on a 20-frame shot read from and written to piz EXR files, with and
// without recorded positions; the counter fps is frames per second of the whole run.
//
// BM_Replay / BM_GatherFloor: the replay at each depth against the floor it is judged by, a plain
// bilinear gather through a precomputed float map (no alpha weighting, no exact integer rounding),
// on one thread and on all.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

#include <emmintrin.h>

#include "bench/ratio_report.h"
#include "lens_model/lens_settings.h"
#include "pixels/image.h"
#include "pixels/replay.h"
#include "pixels/row_scheduler.h"
#include "pixels/thread_pool.h"
#include "shot/effect_runner.h"
#include "plates/image_io.h"
#include "base/memory_budget.h"
#include "shot/shot.h"
#include "tests/support/test_lenses.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 3840, kHeight = 2160, kShotFrames = 20;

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
  out.fill_bytes(0);  // a reused output: its pages are in memory before the first frame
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
  out.fill_bytes(0);  // a reused output: its pages are in memory before the first frame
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

ldw::pixels::Depth depth_of(std::int64_t bits) {
  return bits == 8    ? ldw::pixels::Depth::k8
         : bits == 16 ? ldw::pixels::Depth::k16
                      : ldw::pixels::Depth::kFloat;
}

// The recorded warp of the plate through `sampler`. Arguments: depth (8, 16, 32), threads (0 = all
// cores).
void replay(benchmark::State& state, ldw::pixels::ReplaySampler sampler) {
  auto s = session();
  const ldw::pixels::Depth depth = depth_of(state.range(0));
  const ldw::pixels::Image layer = plate().converted(depth);
  auto recorded = s->render(layer, ldw::render_path::smart, true);
  const ldw::pixels::PackedPositions packed(recorded->positions);
  ldw::pixels::Image out(kWidth, kHeight, depth);
  out.fill_bytes(0);  // a reused output: its pages are in memory before the first frame
  for (auto _ : state) {
    ldw::pixels::warp_with_positions(*layer.get(), depth, packed, &out, int(state.range(1)),
                                     ldw::pixels::Filter::kBilinear, sampler);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_Replay(benchmark::State& state) {
  replay(state, ldw::pixels::ReplaySampler::kSubpixel);
}

// The floor: for every output pixel a float (x, y) of source pixels, four neighbours mixed with
// float weights, the four channels of a pixel in one SSE register, zero outside the source; 8 and
// 16-bit channels widened to float and rounded back to nearest. What any map-driven warp must do.
template <class P>
__m128 load_pixel(const P* p) {
  if constexpr (std::is_same_v<P, PF_PixelFloat>) {
    return _mm_loadu_ps(reinterpret_cast<const float*>(p));
  } else if constexpr (std::is_same_v<P, PF_Pixel16>) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, _mm_setzero_si128()));
  } else {
    const __m128i v = _mm_cvtsi32_si128(*reinterpret_cast<const int*>(p));
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero));
  }
}

template <class P>
void store_pixel(__m128 v, P* p) {
  if constexpr (std::is_same_v<P, PF_PixelFloat>) {
    _mm_storeu_ps(reinterpret_cast<float*>(p), v);
  } else if constexpr (std::is_same_v<P, PF_Pixel16>) {
    // Channels of at most 32768: signed saturation packs them exactly.
    const __m128i i = _mm_cvtps_epi32(v);
    const __m128i packed =
        _mm_packs_epi32(_mm_sub_epi32(i, _mm_set1_epi32(32768)), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_xor_si128(packed, _mm_set1_epi16(-32768)));
  } else {
    const __m128i i = _mm_cvtps_epi32(v);
    const __m128i w = _mm_packs_epi32(i, i);
    *reinterpret_cast<int*>(p) = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  }
}

template <class P>
void gather_row(const PF_EffectWorld& src, const float* map, P* out, int width) {
  const int w = src.width, h = src.height;
  const auto* base = static_cast<const std::uint8_t*>(static_cast<const void*>(src.data));
  const std::ptrdiff_t rowbytes = src.rowbytes;
  for (int x = 0; x < width; ++x) {
    const float mx = map[2 * x], my = map[2 * x + 1];
    // floor by truncation (std::floor is a library call without SSE4.1); every map value is
    // far inside the int range.
    const int i = int(mx) - (mx < float(int(mx))), j = int(my) - (my < float(int(my)));
    if (i < 0 || j < 0 || i + 1 >= w || j + 1 >= h) {
      out[x] = P{};
      continue;
    }
    const float fx = mx - float(i), fy = my - float(j);
    const P* r0 = reinterpret_cast<const P*>(base + j * rowbytes) + i;
    const P* r1 = reinterpret_cast<const P*>(base + (j + 1) * rowbytes) + i;
    const __m128 top = _mm_add_ps(_mm_mul_ps(load_pixel(r0), _mm_set1_ps(1 - fx)),
                                  _mm_mul_ps(load_pixel(r0 + 1), _mm_set1_ps(fx)));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(load_pixel(r1), _mm_set1_ps(1 - fx)),
                                     _mm_mul_ps(load_pixel(r1 + 1), _mm_set1_ps(fx)));
    store_pixel(
        _mm_add_ps(_mm_mul_ps(top, _mm_set1_ps(1 - fy)), _mm_mul_ps(bottom, _mm_set1_ps(fy))),
        out + x);
  }
}

void BM_GatherFloor(benchmark::State& state) {
  auto s = session();
  const ldw::pixels::Depth depth = depth_of(state.range(0));
  const ldw::pixels::Image layer = plate().converted(depth);
  auto recorded = s->render(layer, ldw::render_path::smart, true);
  const ldw::pixels::RecordedPositions& rec = recorded->positions;
  std::vector<float> map(std::size_t(kWidth) * kHeight * 2);
  for (std::size_t i = 0; i < std::size_t(kWidth) * kHeight; ++i) {
    map[2 * i] = rec.sampled[i] ? float(rec.x[i]) / 65536.0f : -1e9f;
    map[2 * i + 1] = rec.sampled[i] ? float(rec.y[i]) / 65536.0f : -1e9f;
  }
  ldw::pixels::Image out(kWidth, kHeight, depth);
  out.fill_bytes(0);  // a reused output: its pages are in memory before the first frame
  const PF_EffectWorld& src = *layer.get();
  const int threads = ldw::pixels::resolve_threads(int(state.range(1)));
  for (auto _ : state) {
    ldw::pixels::dispatch(depth, [&](auto tag) {
      using P = typename decltype(tag)::Pixel;
      ldw::pixels::run_rows(ldw::pixels::process_pool(), threads, 0, kHeight, [&](int y) {
        gather_row(src, map.data() + std::size_t(y) * kWidth * 2, out.row<P>(y), kWidth);
        return 0;
      });
    });
    benchmark::DoNotOptimize(out.get());
  }
  // A floor that skipped work would flatter the replay: its output must be the render's to
  // within 1% of white. (The float map holds a position to 1/4096 of a pixel at 4K, which moves
  // a sample on the plate's checker edges by a few steps of the integer depths.)
  const double worst = ldw::pixels::dispatch(depth, [&](auto tag) {
    using P = typename decltype(tag)::Pixel;
    const double unit = 0.01 * double(ldw::pixels::PixelTraits<P>::kWhite);
    double w = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const P a = out.row<P>(y)[x], b = recorded->output.row<P>(y)[x];
        for (double d : {double(a.alpha) - double(b.alpha), double(a.red) - double(b.red),
                         double(a.green) - double(b.green), double(a.blue) - double(b.blue)})
          w = std::max(w, std::fabs(d) / unit);
      }
    return w;
  });
  if (worst > 1.0) state.SkipWithError("the floor's output is not the render's");
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The same through the linear sampler, as colour stored premultiplied (an OpenEXR with alpha) is
// replayed.
void BM_ReplayLinear(benchmark::State& state) {
  replay(state, ldw::pixels::ReplaySampler::kLinear);
}

BENCHMARK(BM_Replay)
    ->ArgNames({"depth", "threads"})
    ->ArgsProduct({{8, 16, 32}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReplayLinear)
    ->ArgNames({"depth", "threads"})
    ->ArgsProduct({{8, 16, 32}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GatherFloor)
    ->ArgNames({"depth", "threads"})
    ->ArgsProduct({{8, 16, 32}, {0, 1}})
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

// A 20-frame 4K float shot in piz-compressed EXR (one plate under 20 names), the lens file and
// the lens's STMap, in a directory of their own for the life of the process.
struct ShotFiles {
  fs::path dir;
  std::string lens;
  ShotFiles() {
    dir = fs::temp_directory_path() / ("ldwarp_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const ldw::pixels::Image layer = plate();
    ldw::output_extras piz;
    piz.compression = "piz";
    ldw::write_image((dir / "plate.0001.exr").string(), layer.view(),
                     ldw::plain_rgba8_source(kWidth, kHeight), ldw::file_type::float32, "bench", 0,
                     0, piz);
    for (int f = 2; f <= kShotFrames; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "plate.%04d.exr", f);
      fs::create_symlink("plate.0001.exr", dir / name);
    }
    lens = lens_file(dir);
    const std::string stmap = std::string("'") + LDWARP_EXE + "' stmap '" +
                              (dir / "stmap.exr").string() + "' --size " + std::to_string(kWidth) +
                              "x" + std::to_string(kHeight) + " --lens '" + lens + "' > /dev/null";
    if (std::system(stmap.c_str()) != 0) std::fprintf(stderr, "ldwarp stmap failed\n");
  }
  ~ShotFiles() { fs::remove_all(dir); }
};

ShotFiles& shot_files() {
  static ShotFiles files;
  return files;
}

double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Counters: fps, and the command's CPU time (cpu_s, user + system of the finished child) and the
// cores it kept busy (cores = CPU time / wall time).
void run_shot(benchmark::State& state, const std::string& cmd) {
  const double cpu_start = children_cpu_seconds();
  const auto wall_start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("command failed");
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double cpu = children_cpu_seconds() - cpu_start;
  state.counters["fps"] =
      benchmark::Counter(double(kShotFrames) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = cpu / double(state.iterations());
  state.counters["cores"] = wall > 0 ? cpu / wall : 0.0;
}

// The cores a shot kept busy from its first read to its last write, as `render --stats` prints
// them in its "cores" line; 0 when the line is not there.
double stats_cores(const fs::path& stats) {
  std::ifstream in(stats);
  std::string line;
  while (std::getline(in, line)) {
    double cores = 0;
    if (std::sscanf(line.c_str(), " cores %lf used", &cores) == 1) return cores;
  }
  return 0;
}

// Besides run_shot's counters, shot_cores: the cores busy within the shot itself, without the
// process's start (loading the image library) and end (the system taking its memory back).
void BM_Shot(benchmark::State& state, bool recorded) {
  const ShotFiles& f = shot_files();
  const fs::path stats = f.dir / "stats.txt";
  std::string cmd =
      std::string("'") + LDWARP_EXE + "' render '" + (f.dir / "plate.####.exr").string() + "' '" +
      (f.dir / "out/out.####.exr").string() + "' --frames 1-" + std::to_string(kShotFrames) +
      " --quiet --stats" + (recorded ? "" : " --per-frame");
  cmd += " --lens '" + f.lens + "' > /dev/null 2> '" + stats.string() + "'";
  run_shot(state, cmd);
  state.counters["shot_cores"] = stats_cores(stats);
}
BENCHMARK_CAPTURE(BM_Shot, recorded_positions, true)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Shot, every_frame_through_the_effect, false)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The reference: oiiotool warping the same frames through the same lens's STMap, with its
// bilinear filter, as one sequence command.
void BM_OiiotoolStWarp(benchmark::State& state) {
  const ShotFiles& f = shot_files();
  const std::string cmd = "oiiotool --frames 1-" + std::to_string(kShotFrames) + " '" +
                          (f.dir / "plate.#.exr").string() + "' '" +
                          (f.dir / "stmap.exr").string() +
                          "' --st_warp:filter=triangle:flip_t=1 -d float --compression piz -o '" +
                          (f.dir / "out/st.#.exr").string() + "' > /dev/null";
  run_shot(state, cmd);
}
BENCHMARK(BM_OiiotoolStWarp)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The floor of a shot's cost: the same frames only decoded and encoded again (piz, float).
void BM_DecodeEncode(benchmark::State& state) {
  const ShotFiles& f = shot_files();
  const std::string cmd = "oiiotool --frames 1-" + std::to_string(kShotFrames) + " '" +
                          (f.dir / "plate.#.exr").string() + "' -d float --compression piz -o '" +
                          (f.dir / "out/copy.#.exr").string() + "' > /dev/null";
  run_shot(state, cmd);
}
BENCHMARK(BM_DecodeEncode)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  std::vector<ldw_bench::Ratio> ratios;
  for (const char* depth : {"8", "16", "32"})
    for (const char* threads : {"0", "1"}) {
      const std::string args = std::string("/depth:") + depth + "/threads:" + threads;
      ratios.push_back({std::string("replay / bilinear gather, depth ") + depth +
                            (threads[0] == '0' ? ", all cores" : ", one thread"),
                        "BM_Replay" + args, "BM_GatherFloor" + args, "<= 1.15"});
    }
  const std::string shot = "BM_Shot/recorded_positions";
  ratios.push_back({"shot, 20 frames: ldwarp (replay) / oiiotool --st_warp", shot,
                    "BM_OiiotoolStWarp", "<= 0.333"});
  ratios.push_back({"shot: CPU s, ldwarp / oiiotool decode + encode only", shot, "BM_DecodeEncode",
                    "<= 1.10", "cpu_s"});
  ratios.push_back({"shot: cores busy, ldwarp / oiiotool --st_warp", shot, "BM_OiiotoolStWarp",
                    "(ldwarp >= 13)", "cores"});
  ratios.push_back({"shot: cores busy within the shot (--stats) / oiiotool", shot,
                    "BM_OiiotoolStWarp", "(ldwarp >= 13)", "shot_cores", "cores"});
  return ldw_bench::run_with_ratios(argc, argv, ratios);
}
