// The host's costs. The sampler and the suite pair run per pixel 8 million times a 4K frame; the
// frame benchmarks render through the effect module as a user would (test_lenses::benchmark():
// 3.6 x 2.4 cm, "Distortion" 0.1, "Anamorphic Squeeze" 1.2, "Quartic Distortion" 0.02, FOV the
// full frame).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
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

// Rows of a 512 x 64 world sampled at a fractional offset, as a warp walks its source: one item
// is one sample.
template <class P>
void BM_SubpixelSample(benchmark::State& state, Depth depth) {
  const int w = 512, h = 64;
  const Image src = gradient(w, h, depth);
  std::vector<P> out(static_cast<std::size_t>(w));
  int row = 0;
  for (auto _ : state) {
    const PF_Fixed y = row * 65536 + 21845;  // a third of a pixel down
    for (int x = 0; x < w; ++x)
      ldw::pixels::subpixel_sample(*src.get(), x * 65536 + 43690, y, &out[std::size_t(x)]);
    benchmark::DoNotOptimize(out.data());
    row = (row + 1) % (h - 1);
  }
  state.SetItemsProcessed(state.iterations() * w);
}
void BM_SubpixelSample8(benchmark::State& s) {
  BM_SubpixelSample<PF_Pixel8>(s, Depth::k8);
}
void BM_SubpixelSample16(benchmark::State& s) {
  BM_SubpixelSample<PF_Pixel16>(s, Depth::k16);
}
void BM_SubpixelSampleFloat(benchmark::State& s) {
  BM_SubpixelSample<PF_PixelFloat>(s, Depth::kFloat);
}
BENCHMARK(BM_SubpixelSample8);
BENCHMARK(BM_SubpixelSample16);
BENCHMARK(BM_SubpixelSampleFloat);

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

// The benchmarks' lens on the effect's sliders, each at the nearest 16.16 value.
void set_lens(ldw_host::EffectInstance& fx) {
  const brax::lens_settings lens = test_lenses::benchmark();
  for (brax::lens_field f : brax::lens_data_fields)
    fx.set_slider(brax::effect_index(f), test_lenses::slider_raw(lens, f));
  for (brax::lens_field f : brax::coefficient_fields)
    fx.set_slider(brax::effect_index(f), test_lenses::slider_raw(lens, f));
}

// Arguments: depth (8, 16, 32), mode (1 Apply, 2 Remove), threads (0 = all cores).
void BM_Frame4K(benchmark::State& state) {
  Loaded& l = loaded();
  if (!l.fx || !l.error.empty()) {
    state.SkipWithError(l.error.empty() ? "no effect" : l.error.c_str());
    return;
  }
  const Depth depth = state.range(0) == 8    ? Depth::k8
                      : state.range(0) == 16 ? Depth::k16
                                             : Depth::kFloat;
  static Image layers[3];
  Image& layer = layers[state.range(0) == 8 ? 0 : state.range(0) == 16 ? 1 : 2];
  if (layer.empty()) layer = gradient(kWidth, kHeight, depth);
  Image output(kWidth, kHeight, depth);
  set_lens(*l.fx);
  l.fx->set_popup(brax::effect_index(brax::lens_field::distortion_mode), A_long(state.range(1)));
  ldw_host::RenderOptions options;
  options.threads = int(state.range(2));
  options.into = &output;
  for (auto _ : state) {
    const ldw_host::FrameResult f =
        l.fx->render_frame(layer, depth, ldw_host::RenderPath::kSmart, options);
    if (!f.ok()) {
      state.SkipWithError(("frame failed: " + std::to_string(f.err) + " " + f.host_error + " " +
                           f.accounting.describe())
                              .c_str());
      break;
    }
  }
  state.counters["threads"] =
      double(options.threads > 0 ? options.threads : int(std::thread::hardware_concurrency()));
  state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_Frame4K)
    ->ArgNames({"depth", "mode", "threads"})
    ->ArgsProduct({{8, 16, 32}, {kApply, kRemove}, {0, 1}})
    ->Args({32, kApply, 4})
    ->Args({32, kApply, 8})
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
BENCHMARK(BM_OpenCvMapRemap4K)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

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
BENCHMARK(BM_OpenCvIterativeInverse4K)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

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
      });
}
