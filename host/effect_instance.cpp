// An effect instance's state: its in_data, faults, threads and parameters.
#include "host/effect_instance.h"

#include "host/handle_suite.h"
#include "host/instance_callbacks.h"
#include "host/instance_state.h"
#include "host/property_list.h"
#include "host/served_suites.h"
#include "host/suite_slots.h"
#include "pixels/thread_pool.h"

namespace ldw_host {

EffectInstance::EffectInstance(const Module& module, HostOptions options) : state_(new State) {
  State& s = *state_;
  s.module = &module;
  s.options = std::move(options);
  // Read from s.options because `options` has just been moved from.
  s.threads = ldw::pixels::resolve_threads(s.options.threads);
  // New elements are value-initialized, so the counts start at zero.
  s.counters.resize(std::size_t(s.threads));
  s.utils.ansi = kAnsiCallbacks;
  PF_InData& in = s.in_data;
  set_interaction_callbacks(&in);
  // The effect's reference stands for the heap-allocated state, not for this object.
  in.effect_ref = effect_ref_of(&s);
  in.quality = 1;  // high quality
  // Major version in the high 16 bits, minor in the low: 13 and 2 give 851970.
  in.version_major_minor = (13u << 16) | 2u;
  in.appl_id = A_long(four_cc("LDWH"));
  in.current_time = 0;
  in.time_step = 1;
  in.local_time_step = 1;
  in.total_time = 1;
  // With a time step of 1, a frame lasts 1/24 second.
  in.time_scale = 24;
  in.downsample_x = in.downsample_y = PF_RationalScale{1, 1};
  in.pixel_aspect_ratio = PF_RationalScale{1, 1};
  // Fills in the basic suite pointer, the utils pointer and the served table, which nothing above
  // has set.
  s.refresh_faults();
}

EffectInstance::~EffectInstance() {
  // Runs while the state still exists; the member that owns it is destroyed after this body.
  forget_handles_of(state_.get());
}

void EffectInstance::State::refresh_faults() {
  // Rebuilt from zero, so a suite taken off the fault list is served again. Each name sets the bit
  // of its slot: slots 0 and 2 give 1 | 4 = 5. Names with no slot are ignored.
  refused = 0;
  for (const std::string& name : options.faults.refuse_suites) {
    const int slot = suite_slot(name.c_str());
    if (slot >= 0) refused |= 1u << slot;
  }
  in_data.pica_basicP =
      options.faults.no_basic_suite ? nullptr : const_cast<SPBasicSuite*>(basic_suite_table());
  in_data.utils = options.faults.no_utils ? nullptr : &utils;
  // Must follow the loop above, since it nulls the served entries whose bits are set in `refused`.
  refresh_served();
}

void EffectInstance::State::set_filter(ldw::pixels::Filter f) {
  filter = f;
  // The sampling entries are chosen by filter, so the table has to be rebuilt for the change to
  // reach the effect.
  refresh_served();
}

// A null `positions` brings back the plain sampling suites; any other value selects the recording
// ones for the current filter.
void EffectInstance::State::set_recording(ldw::pixels::RecordedPositions* positions,
                                          const PF_EffectWorld* world) {
  recording = positions;
  recording_world = world;
  refresh_served();
}

void EffectInstance::State::reset_counters() {
  // Clears every thread's slot, so no worker may be counting at this point.
  for (SuiteCounters& c : counters)
    c.clear();
  outstanding_checkouts.store(0);
}

void EffectInstance::State::counters_into(Accounting* a) const {
  // Adds to the balances already in `a`; pass a fresh record to get only the current counts.
  add_counters(counters, a);
}

// Changes made through this reference take effect at the next refresh_faults, which send() and
// in_data() both call.
Faults& EffectInstance::faults() {
  return state_->options.faults;
}
void EffectInstance::set_threads(int threads) {
  state_->threads = ldw::pixels::resolve_threads(threads);
}
int EffectInstance::threads() const {
  return state_->threads;
}
const PF_InData& EffectInstance::in_data() const {
  // Changes the state although the method is const, so the record returned matches the current
  // faults. Sizes and num_params that send() sets are in its own copy, not here.
  state_->refresh_faults();
  return state_->in_data;
}
const SPBasicSuite* EffectInstance::basic_suite() {
  return basic_suite_table();
}

const std::vector<ParamInfo>& EffectInstance::params() const {
  return state_->params.params();
}
int EffectInstance::num_params() const {
  return state_->params.size();
}
int EffectInstance::find_param(const std::string& name) const {
  return state_->params.find(name);
}
bool EffectInstance::set_slider(int index, PF_Fixed value) {
  return state_->params.set_slider(index, value);
}
bool EffectInstance::set_point(int index, PF_Fixed x, PF_Fixed y) {
  return state_->params.set_point(index, x, y);
}
bool EffectInstance::set_popup(int index, A_long value) {
  return state_->params.set_popup(index, value);
}
bool EffectInstance::reset_param(int index) {
  return state_->params.reset(index);
}
PF_ParamDef EffectInstance::param_value(int index, int layer_width, int layer_height) const {
  // The size comes from the caller but the layer from the state.
  return state_->params.value(index, layer_width, layer_height, state_->layer);
}

}  // namespace ldw_host
