// Thread contexts: the command thread's, each pool participant's for an iteration, and the scopes
// callers open themselves.
#include "host/thread_scopes.h"

#include <algorithm>
#include <exception>

#include "host/instance_state.h"
#include "pixels/row_scheduler.h"
#include "pixels/thread_pool.h"

namespace ldw_host {

namespace {

PF_Err error_of_current_exception() {
  try {
    throw;
  } catch (const int& code) {
    return code != 0 ? PF_Err(code) : PF_Err(PF_Err_INTERNAL_STRUCT_DAMAGED);
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

}  // namespace

PF_Err run_instance_rows(EffectInstance::State* state, int threads, int top, int bottom,
                         const std::function<PF_Err(int y)>& row_fn) {
  const int participants = std::max(1, std::min(threads, bottom - top));
  if (state->counters.size() < std::size_t(participants)) {
    // Growing moves the slots: only between iterations, on the command thread, whose own slot is
    // then rebound.
    state->counters.resize(std::size_t(participants));
    thread_context().counters = &state->counters[0];
  }
  // Each participant works for the instance in its own slot for the span of its part.
  const ldw::pixels::ParticipantHook hook = [state](int participant,
                                                    const std::function<void()>& rows) {
    ContextScope scope(state, &state->counters[std::size_t(participant)]);
    rows();
  };
  return ldw::pixels::run_rows(
      ldw::pixels::process_pool(), participants, top, bottom,
      [&](int y) -> int {
        try {
          return row_fn(y);
        } catch (...) {
          return error_of_current_exception();
        }
      },
      &hook);
}

// The scope's counters come first, so that the context pointing at them ends before they do.
struct EffectInstance::ThreadScope::Impl {
  std::vector<SuiteCounters> counters = std::vector<SuiteCounters>(1);
  std::unique_ptr<ContextScope> scope;
};

EffectInstance::ThreadScope::ThreadScope(EffectInstance& instance) : impl_(new Impl) {
  impl_->counters[0].clear();
  impl_->scope.reset(new ContextScope(instance.state_.get(), &impl_->counters[0]));
}

EffectInstance::ThreadScope::~ThreadScope() = default;

Accounting EffectInstance::ThreadScope::accounting() const {
  Accounting a;
  const SuiteCounters& c = impl_->counters[0];
  for (int slot = 0; slot < kSlotCount; ++slot)
    a.suites.push_back(SuiteBalance{kSuiteNames[slot].name, kSuiteNames[slot].version,
                                    c.acquired[slot], c.released[slot]});
  finish_accounting(&a);
  return a;
}

}  // namespace ldw_host
