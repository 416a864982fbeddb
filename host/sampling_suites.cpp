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

template <class P>
using SampleFn = void (*)(const PF_EffectWorld&, PF_Fixed, PF_Fixed, P*);

// A sampling callback around one of the host's samplers. The sampler is a template argument, so it
// is inlined into the callback rather than called through a pointer for every pixel.
template <class P, SampleFn<P> Sample>
PF_Err sample_fn(PF_ProgPtr, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, P* dst) {
  if (params == nullptr || params->src == nullptr || dst == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  Sample(*params->src, x, y, dst);
  return PF_Err_NONE;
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
PF_Err sample_record_fn(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, P* dst) {
  if (dst != nullptr) record(x, y, dst);
  return sample_fn<P, Sample>(ref, x, y, params, dst);
}

// The subpixel sampler in float takes the lanes form, the same bits (pixels/sampler_lanes.h).
template <class P>
constexpr auto subpixel_fn = sample_fn<P, ldw::pixels::subpixel_sample_lanes<P>>;
template <class P>
constexpr auto nn_fn = sample_fn<P, ldw::pixels::nn_sample<P>>;
template <class P>
constexpr auto subpixel_record_fn = sample_record_fn<P, ldw::pixels::subpixel_sample_lanes<P>>;
template <class P>
constexpr auto nn_record_fn = sample_record_fn<P, ldw::pixels::nn_sample<P>>;

}  // namespace

// area_sample is the subpixel sampler: the effect asks for no radius.
const PF_Sampling8Suite1 kSampling8Suite = {nn_fn<PF_Pixel8>, subpixel_fn<PF_Pixel8>,
                                            subpixel_fn<PF_Pixel8>};
const PF_Sampling16Suite1 kSampling16Suite = {nn_fn<PF_Pixel16>, subpixel_fn<PF_Pixel16>,
                                              subpixel_fn<PF_Pixel16>};
const PF_SamplingFloatSuite1 kSamplingFloatSuite = {
    nn_fn<PF_PixelFloat>, subpixel_fn<PF_PixelFloat>, subpixel_fn<PF_PixelFloat>};
const PF_Sampling8Suite1 kSampling8RecordingSuite = {
    nn_record_fn<PF_Pixel8>, subpixel_record_fn<PF_Pixel8>, subpixel_record_fn<PF_Pixel8>};
const PF_Sampling16Suite1 kSampling16RecordingSuite = {
    nn_record_fn<PF_Pixel16>, subpixel_record_fn<PF_Pixel16>, subpixel_record_fn<PF_Pixel16>};
const PF_SamplingFloatSuite1 kSamplingFloatRecordingSuite = {nn_record_fn<PF_PixelFloat>,
                                                             subpixel_record_fn<PF_PixelFloat>,
                                                             subpixel_record_fn<PF_PixelFloat>};

}  // namespace ldw_host
