// The state of an effect instance, shared by the files that serve it; not part of the API.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "host/accounting.h"
#include "host/effect_instance.h"
#include "host/host_options.h"
#include "host/param_store.h"
#include "host_api/ae_effect.h"
#include "pixels/filter.h"
#include "pixels/replay.h"

namespace ldw_host {

class Module;

struct EffectInstance::State {
  const Module* module = nullptr;
  HostOptions options;
  int threads = 1;
  std::uint32_t refused = 0;  // bit per SuiteSlot

  PF_InData in_data{};
  PF_UtilCallbacks utils{};
  ParamStore params;

  std::atomic<int> outstanding_checkouts{0};
  std::atomic<int> live_handles{0};
  // Slot i for pool participant i; 0 = command thread. Resized only between iterations.
  std::vector<SuiteCounters> counters;
  std::atomic<bool> iterating{false};
  int frame_threads = 0;  // threads of the current frame's iterations; 0 = `threads`

  // The frame being rendered.
  const PF_EffectWorld* layer = nullptr;  // parameter 0 (input world at the frame's depth)
  int layer_width = 0, layer_height = 0;
  PF_EffectWorld* smart_output = nullptr;
  std::vector<A_long> checkout_ids;
  ldw::pixels::RecordedPositions* recording = nullptr;  // non-null while recording
  const PF_EffectWorld* recording_world = nullptr;
  ldw::pixels::Filter filter = ldw::pixels::Filter::kBilinear;  // the sampling suites' filter

  // What AcquireSuite hands out for each slot: its function table, the sampling suites' for the
  // filter and the recording of this moment; null for a refused slot. Kept by refresh_served
  // whenever the refused slots, the filter or the recording change, all of which happens on the
  // command thread between iterations, so that the per-pixel acquisition is a single load.
  const void* served[kSlotCount] = {};

  // in_data's suite pointers and the refused slots, from options.faults; the served suites.
  void refresh_faults();
  // The sampling suites' filter, and the positions recorded into (null: none), with the served
  // suites that go with them.
  void set_filter(ldw::pixels::Filter f);
  void set_recording(ldw::pixels::RecordedPositions* positions, const PF_EffectWorld* world);
  // Defined with the basic suite, whose tables it reads.
  void refresh_served();
  void reset_counters();
  // The counters' acquisitions and releases, and the checkouts and handles still out.
  void counters_into(Accounting* a) const;
};

inline EffectInstance::State* state_of(PF_ProgPtr effect_ref) {
  return reinterpret_cast<EffectInstance::State*>(effect_ref);
}
inline PF_ProgPtr effect_ref_of(EffectInstance::State* state) {
  return reinterpret_cast<PF_ProgPtr>(state);
}

}  // namespace ldw_host
