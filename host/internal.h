// Pieces of the host shared between its source files; not part of the public API.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

namespace ldw_host {

// ---- worlds --------------------------------------------------------------------------------

// A world the host made carries a tag in reserved1 and its pixel format in reserved_long1; that is
// what PF_GetPixelFormat reports. Any other world has no format the host knows.
void mark_host_world(PF_EffectWorld* world, PF_PixelFormat format);
// PF_PixelFormat_INVALID for a world the host did not make.
PF_PixelFormat host_world_format(const PF_EffectWorld* world);

// ---- suites --------------------------------------------------------------------------------

// The host serves the suites of the API in its one order (host_api/ae_effect_suites.h).
enum SuiteSlot {
  kSlotANSI = kEffectSuiteANSI,
  kSlotHandle = kEffectSuiteHandle,
  kSlotWorld = kEffectSuiteWorld,
  kSlotIterate8 = kEffectSuiteIterate8,
  kSlotIterate16 = kEffectSuiteIterate16,
  kSlotIterateFloat = kEffectSuiteIterateFloat,
  kSlotSampling8 = kEffectSuiteSampling8,
  kSlotSampling16 = kEffectSuiteSampling16,
  kSlotSamplingFloat = kEffectSuiteSamplingFloat,
  kSlotCount = kEffectSuiteCount
};

typedef EffectSuiteName SuiteName;
constexpr const SuiteName* kSuiteNames = kEffectSuites;

// The slot of a suite name, -1 for a name the host does not serve.
int suite_slot(const char* name);

// One thread's acquisitions and releases. Each thread working for an instance has its own slot, on
// its own cache lines, written only by that thread; the instance sums the slots after the command,
// once the pool's completion handshake has ordered the workers' writes before the read.
struct alignas(64) SuiteCounters {
  std::uint64_t acquired[kSlotCount];
  std::uint64_t released[kSlotCount];
  void clear() {
    for (int s = 0; s < kSlotCount; ++s)
      acquired[s] = released[s] = 0;
  }
};

// ---- threads -------------------------------------------------------------------------------

// A persistent pool. run(n, job) calls job(0) on the calling thread and job(1) .. job(n - 1) on
// worker threads, and returns when all have returned. The pool grows to the largest n asked for.
// job must not throw.
class ThreadPool {
 public:
  ThreadPool() = default;
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void run(int n, const std::function<void(int)>& job);

 private:
  void worker(int index);
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  const std::function<void(int)>* job_ = nullptr;  // guarded by mutex_
  int active_ = 0;                                 // workers taking part in this run
  int remaining_ = 0;                              // workers of this run not yet finished
  std::uint64_t generation_ = 0;
  bool stop_ = false;
};

int resolve_threads(int threads);

// ---- the instance's state ------------------------------------------------------------------

struct ParamState {
  bool set = false;  // a value was given with set_*; otherwise the default applies
  PF_ParamDef value{};
};

struct Handle;  // handle.cpp

struct EffectInstance::State {
  EffectInstance* self = nullptr;
  const Module* module = nullptr;
  HostOptions options;
  int threads = 1;
  std::uint32_t refused = 0;  // bit per SuiteSlot

  PF_InData in_data{};
  PF_UtilCallbacks utils{};
  std::vector<ParamState> values;  // parallel to self->params_

  std::atomic<int> outstanding_checkouts{0};
  std::atomic<int> live_handles{0};
  std::vector<SuiteCounters> counters;  // slot i for pool participant i; 0 = command thread
  ThreadPool pool;
  std::atomic<bool> iterating{false};
  int frame_threads = 0;  // threads of the current frame's iterations; 0 = `threads`

  // The frame being rendered.
  const PF_EffectWorld* layer = nullptr;  // parameter 0 (input world at the frame's depth)
  int layer_width = 0, layer_height = 0;
  PF_EffectWorld* smart_output = nullptr;
  bool layer_checked_out = false;
  std::vector<A_long> checkout_ids;
  RecordedPositions* recording = nullptr;  // non-null while recording
  const PF_EffectWorld* recording_world = nullptr;

  void refresh_faults();
  PF_Err add_param(PF_ParamIndex index, const PF_ParamDef& def);
  void reset_counters();
  Accounting accounting() const;
  void counters_into(Accounting* a) const;
};

// The thread's instance, set while the thread works for one.
struct ThreadContext {
  EffectInstance::State* state = nullptr;
  SuiteCounters* counters = nullptr;
};
ThreadContext& thread_context();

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

inline EffectInstance::State* state_of(PF_ProgPtr effect_ref) {
  return reinterpret_cast<EffectInstance::State*>(effect_ref);
}
inline PF_ProgPtr effect_ref_of(EffectInstance::State* state) {
  return reinterpret_cast<PF_ProgPtr>(state);
}

// The basic suite, the ANSI callbacks, the handle suite's table and the counting of live handles.
const SPBasicSuite* basic_suite_table();
extern const PF_ANSICallbacks kAnsiCallbacks;
// Frees a handle the host took back (pre-render data without a disposal function); false when it
// is not a live handle of this host.
bool dispose_handle_if_live(PF_Handle handle);
// Handles of an instance being destroyed stay valid but count for nobody.
void forget_handles_of(EffectInstance::State* state);

// The iteration entry points, used by warp_with_positions too.
template <class P>
using PixelFunc = PF_Err (*)(void* refcon, A_long x, A_long y, P* in, P* out);

// Runs row_fn(y) for each row of [top, bottom), the rows handed out one at a time across `threads`
// threads of `state`'s pool (or, when state is null, of `pool`, or of a local pool when that is
// null too). Returns the first non-zero result; exceptions end the iteration (a thrown int keeps
// its value, anything else gives 512).
PF_Err run_rows(EffectInstance::State* state, int threads, int top, int bottom,
                const std::function<PF_Err(int y, const std::atomic<int>& stop)>& row_fn,
                ThreadPool* pool = nullptr);

}  // namespace ldw_host
