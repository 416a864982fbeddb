// The host's costs. The sampler and the suite pair run per pixel 8 million times a 4K frame; the
// frame benchmarks render through the effect module as a user would (test_lenses::benchmark():
// 3.6 x 2.4 cm, "Distortion" 0.1, "Anamorphic Squeeze" 1.2, "Quartic Distortion" 0.02, FOV the
// full frame).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/ratio_report.h"
#include "host/effect_instance.h"
#include "host/module.h"
#include "host/property_list.h"
#include "pixels/depth.h"
#include "pixels/filter.h"
#include "pixels/image.h"
#include "pixels/row_scheduler.h"
#include "pixels/sampler.h"
#include "pixels/thread_pool.h"
#include "host_api/ae_effect_suites.h"
#include "lens_model/lens_settings.h"
#include "tests/support/test_lenses.h"

namespace {

using ldw::pixels::Depth;
using ldw::pixels::Image;

constexpr int kWidth = 3840, kHeight = 2160;

Image gradient(int w, int h, Depth depth) {
  Image src(w, h, Depth::kFloat);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      src.at<PF_PixelFloat>(x, y) =
          PF_PixelFloat{1.0f, float(x) / float(w), float(y) / float(h), 0.5f};
  return depth == Depth::kFloat ? std::move(src) : src.converted(depth);
}

// Rows of a 512 x 64 world sampled at a fractional offset, as a warp walks its source, through
// each filter: one item is one sample. The gradient is opaque, as most plates are (the samplers'
// path for equal alphas); the ...AlphaFloat ones have alphas of 1, 0.75 and 0.5 side by side.
template <ldw::pixels::Filter F, class P>
void BM_SubpixelSample(benchmark::State& state, Depth depth, bool varying_alpha) {
  const int w = 512, h = 64;
  Image src = gradient(w, h, depth);
  if (varying_alpha)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        auto& a = src.at<P>(x, y).alpha;
        a = decltype(P{}.alpha)(double(a) * (1.0 - 0.25 * ((x + y) % 3)));
      }
  std::vector<P> out(static_cast<std::size_t>(w));
  int row = 0;
  for (auto _ : state) {
    const PF_Fixed y = row * 65536 + 21845;  // a third of a pixel down
    for (int x = 0; x < w; ++x)
      ldw::pixels::sample_with<F>(*src.get(), x * 65536 + 43690, y, &out[std::size_t(x)]);
    benchmark::DoNotOptimize(out.data());
    row = (row + 1) % (h - 1);
  }
  state.SetItemsProcessed(state.iterations() * w);
}

using ldw::pixels::Filter;
#define LDW_SAMPLE_BENCH(name, filter)                                 \
  void BM_##name##8(benchmark::State & s) {                            \
    BM_SubpixelSample<filter, PF_Pixel8>(s, Depth::k8, false);         \
  }                                                                    \
  void BM_##name##16(benchmark::State & s) {                           \
    BM_SubpixelSample<filter, PF_Pixel16>(s, Depth::k16, false);       \
  }                                                                    \
  void BM_##name##Float(benchmark::State& s) {                         \
    BM_SubpixelSample<filter, PF_PixelFloat>(s, Depth::kFloat, false); \
  }                                                                    \
  void BM_##name##AlphaFloat(benchmark::State& s) {                    \
    BM_SubpixelSample<filter, PF_PixelFloat>(s, Depth::kFloat, true);  \
  }                                                                    \
  BENCHMARK(BM_##name##8);                                             \
  BENCHMARK(BM_##name##16);                                            \
  BENCHMARK(BM_##name##Float);                                         \
  BENCHMARK(BM_##name##AlphaFloat)
LDW_SAMPLE_BENCH(SubpixelSample, Filter::kBilinear);
LDW_SAMPLE_BENCH(BicubicSample, Filter::kBicubic);
LDW_SAMPLE_BENCH(Lanczos3Sample, Filter::kLanczos3);
#undef LDW_SAMPLE_BENCH

// Inside an iteration (the command context of a worker thread), as the kernels call it.
const char* bench_module_path() {
#ifdef LDW_EFFECT_MODULE
  return LDW_EFFECT_MODULE;
#else
  return nullptr;
#endif
}

struct Loaded {
  std::unique_ptr<ldw_host::Module> module;
  std::unique_ptr<ldw_host::EffectInstance> fx;
  std::string error;
};

Loaded& loaded() {
  static Loaded l = [] {
    Loaded out;
    const char* path = bench_module_path();
    if (path == nullptr) {
      out.error = "built without the effect module";
      return out;
    }
    out.module = ldw_host::Module::load(path, &out.error);
    if (!out.module) return out;
    out.fx.reset(new ldw_host::EffectInstance(*out.module));
    const ldw_host::CommandResult r = out.fx->setup();
    if (!r.ok()) out.error = "setup failed: " + r.host_error + " " + std::to_string(r.err);
    return out;
  }();
  return l;
}

// One AcquireSuite / ReleaseSuite pair of the sampling suite, as every pixel kernel makes it, on
// 1 thread and on all: each thread has its own counters, so the pair must not slow down with more.
void BM_AcquireReleasePair(benchmark::State& state) {
  Loaded& l = loaded();
  if (!l.fx) {
    state.SkipWithError(l.error.c_str());
    return;
  }
  ldw_host::EffectInstance::ThreadScope scope(*l.fx);
  const SPBasicSuite* basic = ldw_host::EffectInstance::basic_suite();
  for (auto _ : state) {
    const void* suite = nullptr;
    basic->AcquireSuite(kPFSampling8Suite, 1, &suite);
    benchmark::DoNotOptimize(suite);
    basic->ReleaseSuite(kPFSampling8Suite, 1);
  }
}
BENCHMARK(BM_AcquireReleasePair)->ThreadRange(1, 16)->UseRealTime();

enum Mode { kApply = 1, kRemove = 2 };

// The loaded effect with the benchmarks' lens on its sliders, each at the nearest 16.16 value, in
// `mode`; nullptr, with the benchmark skipped, when the effect is not there.
ldw_host::EffectInstance* effect_with_lens(benchmark::State& state, Mode mode) {
  Loaded& l = loaded();
  if (!l.fx || !l.error.empty()) {
    state.SkipWithError(l.error.empty() ? "no effect" : l.error.c_str());
    return nullptr;
  }
  const brax::lens_settings lens = test_lenses::benchmark();
  for (brax::lens_field f : brax::lens_data_fields)
    l.fx->set_slider(brax::effect_index(f), test_lenses::slider_raw(lens, f));
  for (brax::lens_field f : brax::coefficient_fields)
    l.fx->set_slider(brax::effect_index(f), test_lenses::slider_raw(lens, f));
  l.fx->set_popup(brax::effect_index(brax::lens_field::distortion_mode), A_long(mode));
  return l.fx.get();
}

// The depth of a benchmark argument of 8, 16 or 32 bits.
Depth depth_of_bits(std::int64_t bits) {
  return bits == 8 ? Depth::k8 : bits == 16 ? Depth::k16 : Depth::kFloat;
}

// `layer` through the effect's smart render, one frame an iteration, an item a pixel; a failed
// frame stops the benchmark and says why.
void render_frames(benchmark::State& state, ldw_host::EffectInstance& fx, const Image& layer,
                   Depth depth, const ldw_host::RenderOptions& options) {
  for (auto _ : state) {
    const ldw_host::FrameResult f =
        fx.render_frame(layer, depth, ldw_host::RenderPath::kSmart, options);
    if (!f.ok()) {
      state.SkipWithError(("frame failed: " + std::to_string(f.err) + " " + f.host_error + " " +
                           f.accounting.describe())
                              .c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(layer.width()) * layer.height());
}

// Arguments: depth (8, 16, 32), mode (1 Apply, 2 Remove), threads (0 = all cores).
void BM_Frame4K(benchmark::State& state) {
  ldw_host::EffectInstance* fx = effect_with_lens(state, Mode(state.range(1)));
  if (fx == nullptr) return;
  const Depth depth = depth_of_bits(state.range(0));
  static Image layers[3];
  Image& layer = layers[int(depth)];
  if (layer.empty()) layer = gradient(kWidth, kHeight, depth);
  Image output(kWidth, kHeight, depth);
  output.fill_bytes(0);  // a reused output: its pages are in memory before the first frame
  ldw_host::RenderOptions options;
  options.threads = int(state.range(2));
  options.into = &output;
  render_frames(state, *fx, layer, depth, options);
  state.counters["threads"] =
      double(options.threads > 0 ? options.threads : int(std::thread::hardware_concurrency()));
}
BENCHMARK(BM_Frame4K)
    ->ArgNames({"depth", "mode", "threads"})
    ->ArgsProduct({{8, 16, 32}, {kApply, kRemove}, {0, 1}})
    ->Args({32, kApply, 4})
    ->Args({32, kApply, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// One 4K frame through the effect, Remove Distortion on all cores, the sampling suites serving
// each filter. Arguments: filter (0 bilinear, 1 bicubic, 2 lanczos3), depth (8, 16, 32).
void BM_Frame4KFilter(benchmark::State& state) {
  ldw_host::EffectInstance* fx = effect_with_lens(state, kRemove);
  if (fx == nullptr) return;
  const Depth depth = depth_of_bits(state.range(1));
  const Image layer = gradient(kWidth, kHeight, depth);
  Image output(kWidth, kHeight, depth);
  output.fill_bytes(0);  // a reused output: its pages are in memory before the first frame
  ldw_host::RenderOptions options;
  options.into = &output;
  options.filter = ldw::pixels::kFilters[state.range(0)];
  render_frames(state, *fx, layer, depth, options);
  state.SetLabel(ldw::pixels::filter_name(options.filter));
}
BENCHMARK(BM_Frame4KFilter)
    ->ArgNames({"filter", "depth"})
    ->ArgsProduct({{0, 1, 2}, {8, 16, 32}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// The references, OpenCV on the same 4K float RGBA frame and the same number of threads. The lens
// is OpenCV's own radial model at about the strength of the benchmarks' lens (focal length 35 mm on
// the 36 x 24 mm filmback; k1, k2 of "Distortion" 0.1 and "Quartic Distortion" 0.02 at the corner
// radius of 0.617 focal lengths): the cost is what matters, not the exact shape.
//
// Apply's reference: initUndistortRectifyMap (the forward model at every pixel, float maps) and a
// bilinear remap, every frame. Remove's: the model's iterative inverse at every pixel
// (undistortPoints, 20 iterations or 1e-8), the rows shared out over the same threads, then the
// same remap.
struct OpenCvLens {
  cv::Matx33d camera;
  cv::Vec4d coefficients;
};

OpenCvLens opencv_lens() {
  const double fx = 35.0 / 36.0 * kWidth, fy = 35.0 / 24.0 * kHeight;
  const double r = 0.617;  // the corner's radius in focal lengths
  return {cv::Matx33d(fx, 0, 0.5 * kWidth, 0, fy, 0.5 * kHeight, 0, 0, 1),
          cv::Vec4d(0.1 / (r * r), 0.02 / (r * r * r * r), 0, 0)};
}

cv::Mat opencv_frame() {
  cv::Mat frame(kHeight, kWidth, CV_32FC4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      frame.at<cv::Vec4f>(y, x) = cv::Vec4f(1.0f, float(x) / kWidth, float(y) / kHeight, 0.5f);
  return frame;
}

int bench_threads(const benchmark::State& state) {
  return state.range(0) > 0 ? int(state.range(0)) : int(std::thread::hardware_concurrency());
}

// Argument: threads (0 = all cores).
// The OpenCV references on all cores (0) and on one thread, timed as the frames they stand beside.
void opencv_frame_args(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}

void BM_OpenCvMapRemap4K(benchmark::State& state) {
  const int threads = bench_threads(state);
  cv::setNumThreads(threads);
  const OpenCvLens lens = opencv_lens();
  const cv::Mat src = opencv_frame();
  cv::Mat map_x, map_y, dst;
  for (auto _ : state) {
    cv::initUndistortRectifyMap(lens.camera, lens.coefficients, cv::noArray(), lens.camera,
                                cv::Size(kWidth, kHeight), CV_32FC1, map_x, map_y);
    cv::remap(src, dst, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(dst.data);
  }
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_OpenCvMapRemap4K)->Apply(opencv_frame_args);

void BM_OpenCvIterativeInverse4K(benchmark::State& state) {
  const int threads = bench_threads(state);
  cv::setNumThreads(threads);
  const OpenCvLens lens = opencv_lens();
  const cv::Mat src = opencv_frame();
  cv::Mat map(kHeight, kWidth, CV_32FC2), dst;
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 1e-8);
  for (auto _ : state) {
    ldw::pixels::run_rows(ldw::pixels::process_pool(), threads, 0, kHeight, [&](int y) {
      // undistortPoints per row, outside OpenCV's own threads (the pool shares the rows).
      std::vector<cv::Point2f> in(static_cast<std::size_t>(kWidth)), out;
      for (int x = 0; x < kWidth; ++x)
        in[std::size_t(x)] = cv::Point2f(float(x), float(y));
      cv::undistortPoints(in, out, lens.camera, lens.coefficients, cv::noArray(), lens.camera,
                          criteria);
      cv::Vec2f* row = map.ptr<cv::Vec2f>(y);
      for (int x = 0; x < kWidth; ++x)
        row[x] = cv::Vec2f(out[std::size_t(x)].x, out[std::size_t(x)].y);
      return 0;
    });
    cv::remap(src, dst, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(dst.data);
  }
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_OpenCvIterativeInverse4K)->Apply(opencv_frame_args);

}  // namespace

int main(int argc, char** argv) {
  using ldw_bench::Ratio;
  return ldw_bench::run_with_ratios(
      argc, argv,
      {
          {"Apply 32-bit, all cores / OpenCV map + remap", "BM_Frame4K/depth:32/mode:1/threads:0",
           "BM_OpenCvMapRemap4K/threads:0", "<= 1.50"},
          {"Remove 32-bit, all cores / OpenCV iterative inverse + remap",
           "BM_Frame4K/depth:32/mode:2/threads:0", "BM_OpenCvIterativeInverse4K/threads:0",
           "<= 0.333"},
          {"Apply 32-bit, one thread / OpenCV map + remap, one thread",
           "BM_Frame4K/depth:32/mode:1/threads:1", "BM_OpenCvMapRemap4K/threads:1", "(info)"},
          {"Remove 32-bit, one thread / OpenCV inverse + remap, one thread",
           "BM_Frame4K/depth:32/mode:2/threads:1", "BM_OpenCvIterativeInverse4K/threads:1",
           "(info)"},
          {"Apply 32-bit: one thread / all cores (scaling)", "BM_Frame4K/depth:32/mode:1/threads:1",
           "BM_Frame4K/depth:32/mode:1/threads:0", ">= 13"},
          {"Remove 32-bit: one thread / all cores (scaling)",
           "BM_Frame4K/depth:32/mode:2/threads:1", "BM_Frame4K/depth:32/mode:2/threads:0", ">= 13"},
          {"Apply 16-bit: one thread / all cores (scaling)", "BM_Frame4K/depth:16/mode:1/threads:1",
           "BM_Frame4K/depth:16/mode:1/threads:0", ">= 13"},
          {"Remove 16-bit: one thread / all cores (scaling)",
           "BM_Frame4K/depth:16/mode:2/threads:1", "BM_Frame4K/depth:16/mode:2/threads:0", ">= 13"},
          {"Apply 8-bit: one thread / all cores (scaling)", "BM_Frame4K/depth:8/mode:1/threads:1",
           "BM_Frame4K/depth:8/mode:1/threads:0", ">= 13"},
          {"Remove 8-bit: one thread / all cores (scaling)", "BM_Frame4K/depth:8/mode:2/threads:1",
           "BM_Frame4K/depth:8/mode:2/threads:0", ">= 13"},
          {"OpenCV map + remap: one thread / all cores (scaling)", "BM_OpenCvMapRemap4K/threads:1",
           "BM_OpenCvMapRemap4K/threads:0", "(info)"},
          // Compute-bound work shared out by the same row scheduler: what the machine's cores give.
          {"OpenCV iterative inverse: one thread / all cores (scaling)",
           "BM_OpenCvIterativeInverse4K/threads:1", "BM_OpenCvIterativeInverse4K/threads:0",
           "(info)"},
      });
}
