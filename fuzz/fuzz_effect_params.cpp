// The effect's parameters through our host: every slider, point and popup at a value the fuzzer
// picks (raw 16.16 anywhere in the 32-bit range, or the values that divide by zero: a zero
// filmback, a zero-sized field of view, a zero squeeze, which make the model's arithmetic NaN),
// then a tiny frame on the smart path at the depth the input picks (twice, which must give the
// same pixels) and on the plain path. Every frame must render and leave the host clean: no error,
// no outstanding checkout, handle or suite.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "host/effect_instance.h"
#include "host/frame_render.h"
#include "host/host_options.h"
#include "host/module.h"
#include "pixels/depth.h"
#include "pixels/image.h"
#include "shot/effect_runner.h"

namespace {

void check(bool condition, const char* what, const ldw_host::FrameResult& frame) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_effect_params: %s: err %d, host error \"%s\", %s\n", what,
               static_cast<int>(frame.err), frame.host_error.c_str(),
               frame.accounting.describe().c_str());
  std::abort();
}

std::unique_ptr<ldw_host::Module> module;
std::unique_ptr<ldw_host::EffectInstance> instance;

PF_Fixed any_fixed(FuzzedDataProvider& in, const ldw_host::ParamInfo& p) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return 0;
    case 1:  // within the slider's valid range, where the host's own controls stay
      if (p.type == PF_Param_FIX_SLIDER)
        return in.ConsumeIntegralInRange<PF_Fixed>(p.def.u.fd.valid_min, p.def.u.fd.valid_max);
      return in.ConsumeIntegralInRange<PF_Fixed>(-(64 << 16), 64 << 16);
    default:
      return in.ConsumeIntegral<PF_Fixed>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string path = ldw::default_module_path();
  std::string error;
  module = ldw_host::Module::load(path, &error);
  if (!module) {
    std::fprintf(stderr, "fuzz_effect_params: cannot load %s: %s\n", path.c_str(), error.c_str());
    std::exit(1);
  }
  ldw_host::HostOptions options;
  options.threads = 1;
  instance = std::make_unique<ldw_host::EffectInstance>(*module, options);
  if (!instance->setup().ok()) {
    std::fprintf(stderr, "fuzz_effect_params: the effect failed to set up\n");
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The last point set, so that "FOV Max" can land on "FOV Min": a field of view of zero size.
  PF_Fixed last_x = 0, last_y = 0;
  for (int i = 1; i < instance->num_params(); ++i) {
    const ldw_host::ParamInfo& p = instance->params()[i];
    instance->reset_param(i);
    if (!in.ConsumeBool()) continue;  // the default
    switch (p.type) {
      case PF_Param_FIX_SLIDER:
        instance->set_slider(i, any_fixed(in, p));
        break;
      case PF_Param_POINT: {
        if (!in.ConsumeBool()) {
          last_x = any_fixed(in, p);
          last_y = any_fixed(in, p);
        }
        instance->set_point(i, last_x, last_y);
        break;
      }
      case PF_Param_POPUP:
        instance->set_popup(i, in.ConsumeIntegral<A_long>());
        break;
      default:
        break;
    }
  }

  const int width = in.ConsumeIntegralInRange<int>(1, 7);
  const int height = in.ConsumeIntegralInRange<int>(1, 5);
  ldw::pixels::Image layer(width, height, ldw::pixels::Depth::k8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t v = static_cast<std::uint8_t>(37 * x + 91 * y);
      layer.at<PF_Pixel8>(x, y) = PF_Pixel8{255, v, static_cast<std::uint8_t>(255 - v), 128};
    }
  const ldw::pixels::Depth depths[] = {ldw::pixels::Depth::k8, ldw::pixels::Depth::k16,
                                       ldw::pixels::Depth::kFloat};
  const ldw::pixels::Depth depth = depths[in.ConsumeIntegralInRange<int>(0, 2)];

  const ldw_host::FrameResult smart =
      instance->render_frame(layer, depth, ldw_host::RenderPath::kSmart);
  check(smart.ok(), "smart render", smart);
  // The same frame again gives the same pixels: nothing a render reads is left over from an
  // earlier one or uninitialised.
  const ldw_host::FrameResult again =
      instance->render_frame(layer, depth, ldw_host::RenderPath::kSmart);
  check(again.ok() && again.output.same_pixels(smart.output), "smart render repeated", again);
  const ldw_host::FrameResult plain =
      instance->render_frame(layer, ldw::pixels::Depth::k8, ldw_host::RenderPath::kPlain);
  check(plain.ok(), "plain render", plain);
  return 0;
}
