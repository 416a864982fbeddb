// The OpenFX plug-in's cost: a 3840 x 2160 float RGBA frame (straight alpha, opaque), one render
// window the size of the frame, rendered through the bundle by our OpenFX test host with the
// multi-thread suite on all cores; beside it, in the same run, the effect's own frame through our
// standalone host (BM_Frame4K, as in host_render_bench), with the same lens
// (test_lenses::benchmark()).
//
// Two OpenFX figures per mode: the lens the same every frame (the positions made for the first
// frame are kept: every frame is the source's conversion, the sampling and the
// output's conversion), and a new lens every frame (Distortion moved by 1/65536, as an animated
// lens moves: every frame makes its positions first, then samples). Each is to be within 1.2 times
// the effect's own frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/ratio_report.h"
#include "host/effect_instance.h"
#include "host/module.h"
#include "lens_model/lens_settings.h"
#include "pixels/image.h"
#include "tests/ofx/test_host.h"
#include "tests/support/test_lenses.h"

namespace {

using ldw::pixels::Depth;
using ldw::pixels::Image;
constexpr int kWidth = 3840, kHeight = 2160;
enum Mode { kApply = 1, kRemove = 2 };

// ---- the effect through the standalone host (BM_Frame4K of host_render_bench) ----------------

struct loaded_effect {
  std::unique_ptr<ldw_host::Module> module;
  std::unique_ptr<ldw_host::EffectInstance> fx;
  std::string error;
};

loaded_effect& effect() {
  static loaded_effect l = [] {
    loaded_effect out;
    out.module = ldw_host::Module::load(LDW_EFFECT_MODULE, &out.error);
    if (!out.module) return out;
    out.fx = std::make_unique<ldw_host::EffectInstance>(*out.module);
    const ldw_host::CommandResult r = out.fx->setup();
    if (!r.ok()) out.error = "setup failed: " + r.host_error + " " + std::to_string(r.err);
    return out;
  }();
  return l;
}

void BM_Frame4K(benchmark::State& state) {
  loaded_effect& l = effect();
  if (!l.fx || !l.error.empty()) {
    state.SkipWithError(l.error.empty() ? "no effect" : l.error.c_str());
    return;
  }
  const brax::lens_settings lens = test_lenses::benchmark();
  for (brax::lens_field f : brax::lens_data_fields)
    l.fx->set_slider(brax::effect_index(f), test_lenses::slider_raw(lens, f));
  for (brax::lens_field f : brax::coefficient_fields)
    l.fx->set_slider(brax::effect_index(f), test_lenses::slider_raw(lens, f));
  l.fx->set_popup(brax::effect_index(brax::lens_field::distortion_mode), A_long(state.range(1)));
  static Image layer;
  if (layer.empty()) {
    layer = Image(kWidth, kHeight, Depth::kFloat);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        layer.at<PF_PixelFloat>(x, y) =
            PF_PixelFloat{1.0f, float(x) / kWidth, float(y) / kHeight, 0.5f};
  }
  Image output(kWidth, kHeight, Depth::kFloat);
  output.fill_bytes(0);
  ldw_host::RenderOptions options;
  options.threads = int(state.range(2));
  options.into = &output;
  for (auto _ : state) {
    const ldw_host::FrameResult f =
        l.fx->render_frame(layer, Depth::kFloat, ldw_host::RenderPath::kSmart, options);
    if (!f.ok()) {
      state.SkipWithError("frame failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_Frame4K)
    ->ArgNames({"depth", "mode", "threads"})
    ->Args({32, kApply, 0})
    ->Args({32, kRemove, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// ---- the OpenFX plug-in through the OpenFX test host
// ---------------------------------------------

ofx_test::plate plate_4k() {
  ofx_test::plate p;
  p.width = kWidth;
  p.height = kHeight;
  p.channels = 4;
  p.type = ofx_test::sample_type::float_;
  p.bytes.resize(p.row_bytes() * std::size_t(kHeight));
  float* v = reinterpret_cast<float*>(p.bytes.data());
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x, v += 4) {
      v[0] = float(x) / kWidth;
      v[1] = float(y) / kHeight;
      v[2] = 0.5f;
      v[3] = 1.0f;
    }
  return p;
}

struct loaded_plugin {
  std::unique_ptr<ofx_test::host> host;
  std::unique_ptr<ofx_test::instance> instance;
  std::string error;
};

loaded_plugin& plugin() {
  static loaded_plugin l = [] {
    loaded_plugin out;
    try {
      out.host = std::make_unique<ofx_test::host>(LDW_OFX_BUNDLE);
      out.host->set_cpus(std::thread::hardware_concurrency());
      out.host->set_image_memory_pattern(false);
      if (out.host->load_and_describe() != kOfxStatOK) {
        out.error = "the plug-in did not load";
        return out;
      }
      out.instance =
          out.host->create_instance(kOfxImageEffectContextFilter, 4, ofx_test::sample_type::float_,
                                    kOfxImageAlphaUnPremultiplied);
      if (!out.instance) {
        out.error = "no instance";
        return out;
      }
      out.instance->set_source(plate_4k());
      const brax::lens_settings lens = test_lenses::on_sliders(test_lenses::benchmark());
      out.instance->set_value("filmbackWidthCm", {lens.filmback_width_cm});
      out.instance->set_value("filmbackHeightCm", {lens.filmback_height_cm});
      out.instance->set_value("focalLengthMm", {lens.focal_length_mm});
      out.instance->set_value("distortion", {lens.distortion});
      out.instance->set_value("anamorphicSqueeze", {lens.anamorphic_squeeze});
      out.instance->set_value("quarticDistortion", {lens.quartic_distortion});
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    return out;
  }();
  return l;
}

// Arguments: mode (1 Apply, 2 Remove), new lens every frame (0, 1).
void BM_OfxFrame4K(benchmark::State& state) {
  loaded_plugin& l = plugin();
  if (!l.instance) {
    state.SkipWithError(l.error.c_str());
    return;
  }
  l.instance->set_value("distortionMode", {double(state.range(0) - 1)});
  const double distortion = test_lenses::on_sliders(test_lenses::benchmark()).distortion;
  ofx_test::render_request r;
  r.keep_frame = false;
  ofx_test::frame f;
  int frame = 0;
  for (auto _ : state) {
    if (state.range(1) != 0)
      l.instance->set_value("distortion", {distortion + (++frame % 64) / 65536.0});
    if (l.instance->render(r, &f) != kOfxStatOK) {
      state.SkipWithError(("render failed: " + l.instance->persistent_message()).c_str());
      break;
    }
  }
  l.instance->set_value("distortion", {distortion});
  state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_OfxFrame4K)
    ->ArgNames({"mode", "new_lens"})
    ->ArgsProduct({{kApply, kRemove}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ldw_bench::RatioReporter reporter({
      {"OpenFX Apply, same lens / effect's frame, all cores", "BM_OfxFrame4K/mode:1/new_lens:0",
       "BM_Frame4K/depth:32/mode:1/threads:0", "<= 1.20"},
      {"OpenFX Remove, same lens / effect's frame, all cores", "BM_OfxFrame4K/mode:2/new_lens:0",
       "BM_Frame4K/depth:32/mode:2/threads:0", "<= 1.20"},
      {"OpenFX Apply, new lens / effect's frame, all cores", "BM_OfxFrame4K/mode:1/new_lens:1",
       "BM_Frame4K/depth:32/mode:1/threads:0", "<= 1.20"},
      {"OpenFX Remove, new lens / effect's frame, all cores", "BM_OfxFrame4K/mode:2/new_lens:1",
       "BM_Frame4K/depth:32/mode:2/threads:0", "<= 1.20"},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
