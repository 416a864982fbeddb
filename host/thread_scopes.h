// Which effect instance a thread works for. The basic suite's and the handle suite's functions
// take no context argument, so they find their instance, and the thread's own counter slot,
// through a thread-local context that the host sets for the span of a command on the commanding
// thread and for the span of an iteration on each of the pool's participants.
#pragma once

#include <cstdint>
#include <functional>

#include "host/accounting.h"
#include "host/effect_instance.h"
#include "host_api/ae_effect.h"

namespace ldw_host {

struct ThreadContext {
  EffectInstance::State* state = nullptr;
  SuiteCounters* counters = nullptr;
  // The last suite name the basic suite looked up on this thread whose bytes lie in constant
  // memory of the state's module or of the host (Module::holds_constant), its slot and the
  // version served in it: the same pointer again is the same name, found without reading it. Only
  // for the span of one context, inside which the state's module stays loaded; set only while the
  // context has a state and counters, which it keeps to its end.
  const char* known_name = nullptr;
  int known_slot = -1;
  std::int32_t known_version = 0;
};
// Inline: AcquireSuite and ReleaseSuite read it twice per pixel, and a call into another file
// costs as much as the rest of the pair.
inline ThreadContext& thread_context() {
  thread_local ThreadContext context;
  return context;
}

// Sets the thread's context for a scope, restoring the previous one.
class ContextScope {
 public:
  ContextScope(EffectInstance::State* state, SuiteCounters* counters) : saved_(thread_context()) {
    thread_context() = ThreadContext{state, counters};
  }
  ~ContextScope() { thread_context() = saved_; }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  ThreadContext saved_;
};

// Runs row_fn(y) for each row of [top, bottom) on `threads` participants of the process pool,
// each marked as working for `state` in its own counter slot for its part. Returns the first
// non-zero result; an exception ends the iteration (a thrown int keeps its value, anything else
// gives PF_Err_INTERNAL_STRUCT_DAMAGED). Call on the command thread, between iterations: the
// instance's counter slots grow here.
PF_Err run_instance_rows(EffectInstance::State* state, int threads, int top, int bottom,
                         const std::function<PF_Err(int y)>& row_fn);

}  // namespace ldw_host
