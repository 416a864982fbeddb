// The three sampling suites around the pixel layer's samplers, plain and recording the positions
// the effect asked for.
#include <cstdint>

#include "host/instance_state.h"
#include "host/served_suites.h"
#include "host/thread_scopes.h"
#include "pixels/sampler.h"
#include "pixels/sampler_lanes.h"

namespace ldw_host {
namespace {

using ldw::pixels::Filter;

template <class P>
using SampleFn = void (*)(const PF_EffectWorld&, PF_Fixed, PF_Fixed, P*);

// A sampling callback around one of the host's samplers. The sampler is a template argument, so it
// is inlined into the callback rather than called through a pointer for every pixel.
template <class P, SampleFn<P> Sample>
inline PF_Err sample_checked(const PF_SampPB* params, PF_Fixed x, PF_Fixed y, P* dst) {
  if (params == nullptr || params->src == nullptr || dst == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  Sample(*params->src, x, y, dst);
  return PF_Err_NONE;
}

template <class P, SampleFn<P> Sample>
PF_Err sample_fn(PF_ProgPtr, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, P* dst) {
  return sample_checked<P, Sample>(params, x, y, dst);
}

// Stores (x, y) under the output pixel that `dst` points into. Each output pixel is written by the
// one thread that iterates it, so the slots need no synchronisation.
template <class P>
void record(PF_Fixed x, PF_Fixed y, const P* dst) {
  EffectInstance::State* state = thread_context().state;
  if (state == nullptr || state->recording == nullptr || state->recording_world == nullptr) return;
  const PF_EffectWorld& w = *state->recording_world;
  const std::intptr_t offset =
      reinterpret_cast<const std::uint8_t*>(dst) - reinterpret_cast<const std::uint8_t*>(w.data);
  if (offset < 0 || w.rowbytes <= 0) return;
  const std::intptr_t row = offset / w.rowbytes, in_row = offset % w.rowbytes;
  if (row >= w.height || in_row % std::intptr_t(sizeof(P)) != 0) return;
  const std::intptr_t col = in_row / std::intptr_t(sizeof(P));
  if (col >= w.width) return;
  ldw::pixels::RecordedPositions& rec = *state->recording;
  const std::size_t i = rec.index(int(col), int(row));
  rec.x[i] = x;
  rec.y[i] = y;
  rec.sampled[i] = 1;
}

// The same callback that first records where the effect sampled.
template <class P, SampleFn<P> Sample>
PF_Err sample_record_fn(PF_ProgPtr, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, P* dst) {
  if (dst != nullptr) record(x, y, dst);
  return sample_checked<P, Sample>(params, x, y, dst);
}

#if defined(LDW_AVX2_LANES)
// The bilinear float callbacks through the AVX2 form of the sampler (the same bits), for a
// processor that has it. Each callback is compiled for AVX2 as a whole, so that the sampler is
// inlined into it rather than called from code built for the baseline.
[[gnu::target("avx2")]] inline void bilinear_float_avx2(const PF_EffectWorld& src, PF_Fixed x,
                                                        PF_Fixed y, PF_PixelFloat* dst) {
  _mm_storeu_ps(reinterpret_cast<float*>(dst), ldw::pixels::subpixel_sample_float_avx2(src, x, y));
}
[[gnu::target("avx2")]] PF_Err bilinear_float_avx2_fn(PF_ProgPtr, PF_Fixed x, PF_Fixed y,
                                                      const PF_SampPB* params, PF_PixelFloat* dst) {
  return sample_checked<PF_PixelFloat, bilinear_float_avx2>(params, x, y, dst);
}
[[gnu::target("avx2")]] PF_Err bilinear_float_avx2_record_fn(PF_ProgPtr, PF_Fixed x, PF_Fixed y,
                                                             const PF_SampPB* params,
                                                             PF_PixelFloat* dst) {
  if (dst != nullptr) record(x, y, dst);
  return sample_checked<PF_PixelFloat, bilinear_float_avx2>(params, x, y, dst);
}
#endif

// The nearest sampler does not depend on the filter; it takes F all the same, so that, like the
// subpixel entries, it is instantiated with the suites of each filter (clang otherwise leaves the
// callbacks of a non-dependent entry of these tables undefined).
template <Filter, class P>
constexpr auto nn_fn = sample_fn<P, ldw::pixels::nn_sample<P>>;
template <Filter, class P>
constexpr auto nn_record_fn = sample_record_fn<P, ldw::pixels::nn_sample<P>>;
// Filter F's sampler; bilinear takes the lanes form of the subpixel sampler, the same bits
// (pixels/sampler_lanes.h).
template <Filter F, class P>
constexpr auto filter_sample = F == Filter::kBilinear ? &ldw::pixels::subpixel_sample_lanes<P>
                                                      : &ldw::pixels::sample_with<F, P>;
template <Filter F, class P>
constexpr auto subpixel_fn = sample_fn<P, filter_sample<F, P>>;
template <Filter F, class P>
constexpr auto subpixel_record_fn = sample_record_fn<P, filter_sample<F, P>>;

// The suites of one filter; area_sample is the subpixel sampler: the effect asks for no radius.
template <Filter F>
struct FilterSuites {
  static constexpr PF_Sampling8Suite1 k8 = {nn_fn<F, PF_Pixel8>, subpixel_fn<F, PF_Pixel8>,
                                            subpixel_fn<F, PF_Pixel8>};
  static constexpr PF_Sampling16Suite1 k16 = {nn_fn<F, PF_Pixel16>, subpixel_fn<F, PF_Pixel16>,
                                              subpixel_fn<F, PF_Pixel16>};
  static constexpr PF_SamplingFloatSuite1 kFloat = {
      nn_fn<F, PF_PixelFloat>, subpixel_fn<F, PF_PixelFloat>, subpixel_fn<F, PF_PixelFloat>};
  static constexpr PF_Sampling8Suite1 k8Recording = {nn_record_fn<F, PF_Pixel8>,
                                                     subpixel_record_fn<F, PF_Pixel8>,
                                                     subpixel_record_fn<F, PF_Pixel8>};
  static constexpr PF_Sampling16Suite1 k16Recording = {nn_record_fn<F, PF_Pixel16>,
                                                       subpixel_record_fn<F, PF_Pixel16>,
                                                       subpixel_record_fn<F, PF_Pixel16>};
  static constexpr PF_SamplingFloatSuite1 kFloatRecording = {nn_record_fn<F, PF_PixelFloat>,
                                                             subpixel_record_fn<F, PF_PixelFloat>,
                                                             subpixel_record_fn<F, PF_PixelFloat>};
};

template <Filter F>
constexpr SamplingSuites suites_of = {
    {&FilterSuites<F>::k8, &FilterSuites<F>::k16, &FilterSuites<F>::kFloat},
    {&FilterSuites<F>::k8Recording, &FilterSuites<F>::k16Recording,
     &FilterSuites<F>::kFloatRecording}};

// The bilinear suites with their float suites through AVX2 where the processor has it.
SamplingSuites bilinear_suites() {
  SamplingSuites suites = suites_of<Filter::kBilinear>;
#if defined(LDW_AVX2_LANES)
  static constexpr PF_SamplingFloatSuite1 kFloatAvx2 = {
      nn_fn<Filter::kBilinear, PF_PixelFloat>, bilinear_float_avx2_fn, bilinear_float_avx2_fn};
  static constexpr PF_SamplingFloatSuite1 kFloatAvx2Recording = {
      nn_record_fn<Filter::kBilinear, PF_PixelFloat>, bilinear_float_avx2_record_fn,
      bilinear_float_avx2_record_fn};
  __builtin_cpu_init();  // this may run before the constructors of the runtime itself
  if (__builtin_cpu_supports("avx2")) {
    suites.plain[2] = &kFloatAvx2;
    suites.recording[2] = &kFloatAvx2Recording;
  }
#endif
  return suites;
}

}  // namespace

// Chosen when the program or module starts, so that acquiring a suite costs no test of the
// processor.
const SamplingSuites kSamplingSuites[ldw::pixels::kFilterCount] = {
    bilinear_suites(), suites_of<Filter::kBicubic>, suites_of<Filter::kLanczos3>};

}  // namespace ldw_host
