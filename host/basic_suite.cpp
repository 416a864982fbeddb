// The basic suite: suites by name and version for the threads working for an instance, counted
// in the thread's own slot, and memory blocks.
//
// The per-pixel path (AcquireSuite, the sampler, ReleaseSuite) touches only the thread's own
// context and counter slot and read-only tables: no lock, no shared write. A kernel names its
// suite by the same constant string at every pixel, so the thread's context keeps the last name
// found in constant memory (host/constant_memory.h), and the same pointer again is that name
// without a strlen or a compare; a name anywhere else is read every time.
#include <cstdlib>
#include <cstring>

#include "host/handle_suite.h"
#include "host/instance_state.h"
#include "host/module.h"
#include "host/served_suites.h"
#include "host/suite_slots.h"
#include "host/thread_scopes.h"

namespace ldw_host {
namespace {

// The function tables of the slots before the sampling suites, which come last and depend on the
// frame's filter and on whether it records positions.
static_assert(kSlotSampling8 + 1 == kSlotSampling16 && kSlotSampling16 + 1 == kSlotSamplingFloat &&
                  kSlotSamplingFloat + 1 == kSlotCount,
              "the sampling suites are the last three slots");
const void* const kSuiteTables[kSlotSampling8] = {&kAnsiSuite,      &kHandleSuite,
                                                  &kWorldSuite,     &kIterate8Suite,
                                                  &kIterate16Suite, &kIterateFloatSuite};

// What the instance serves in slot `slot` of a served version, counted in the thread's slot; null
// and not counted when the slot is refused.
inline SPErr serve_slot(const ThreadContext& context, int slot, const void** suite) {
  *suite = context.state->served[slot];
  if (*suite == nullptr) return kSPSuiteNotFoundError;
  ++context.counters->acquired[slot];
  return kSPNoError;
}

// Slot `slot` (-1: no suite of that name) acquired in the thread's context.
inline SPErr acquire_slot(const ThreadContext& context, int slot, std::int32_t version,
                          const void** suite) {
  if (slot < 0 || version != kSuiteNames[slot].version) return kSPSuiteNotFoundError;
  return serve_slot(context, slot, suite);
}

inline SPErr release_slot(const ThreadContext& context, int slot, std::int32_t version) {
  if (slot < 0 || version != kSuiteNames[slot].version) return kSPSuiteNotFoundError;
  ++context.counters->released[slot];
  return kSPNoError;
}

// The slot of `name` by its bytes (suite_slot); a name in constant memory of the state's module or
// of the host becomes the thread's known name. The context has a state and counters.
int look_up_slot(ThreadContext& context, const char* name) {
  const int slot = suite_slot(name);
  if (slot >= 0 && context.state->module != nullptr &&
      context.state->module->holds_constant(name, std::strlen(name) + 1)) {
    context.known_name = name;
    context.known_slot = slot;
    context.known_version = kSuiteNames[slot].version;
  }
  return slot;
}

// Whether the call can go by the thread's known name: a kernel asks for the same suite by the same
// pointer and version at every pixel, twice, and that pointer is all the fast path reads of the
// name. A known name implies the context's state and counters; a context without one has a null
// known name, which a null name must not match.
inline bool known(const ThreadContext& context, const char* name, std::int32_t version) {
  return name == context.known_name && name != nullptr && version == context.known_version;
}

[[gnu::noinline]] SPErr acquire_by_name(const char* name, std::int32_t version,
                                        const void** suite) {
  if (suite != nullptr) *suite = nullptr;
  ThreadContext& context = thread_context();
  if (suite == nullptr || context.state == nullptr || context.counters == nullptr)
    return kSPSuiteNotFoundError;
  return acquire_slot(context, look_up_slot(context, name), version, suite);
}

// The per-pixel path: the thread's context, the name's pointer and version, the served table's
// entry and the thread's own counter.
SPErr acquire_suite(const char* name, std::int32_t version, const void** suite) {
  const ThreadContext& context = thread_context();
  if (suite != nullptr && known(context, name, version))
    return serve_slot(context, context.known_slot, suite);
  return acquire_by_name(name, version, suite);
}

[[gnu::noinline]] SPErr release_by_name(const char* name, std::int32_t version) {
  ThreadContext& context = thread_context();
  if (context.state == nullptr || context.counters == nullptr) return kSPSuiteNotFoundError;
  return release_slot(context, look_up_slot(context, name), version);
}

SPErr release_suite(const char* name, std::int32_t version) {
  const ThreadContext& context = thread_context();
  if (!known(context, name, version)) return release_by_name(name, version);
  ++context.counters->released[context.known_slot];
  return kSPNoError;
}

SPBoolean is_equal(const char* a, const char* b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}
SPErr allocate_block(size_t size, void** block) {
  if (block == nullptr) return kSPSuiteNotFoundError;
  *block = std::malloc(size == 0 ? 1 : size);
  return *block != nullptr ? kSPNoError : kSPSuiteNotFoundError;
}
SPErr free_block(void* block) {
  std::free(block);
  return kSPNoError;
}
SPErr reallocate_block(void* block, size_t size, void** new_block) {
  if (new_block == nullptr) return kSPSuiteNotFoundError;
  void* p = std::realloc(block, size == 0 ? 1 : size);
  if (p == nullptr) return kSPSuiteNotFoundError;
  *new_block = p;
  return kSPNoError;
}
SPErr undefined() {
  return kSPSuiteNotFoundError;
}

const SPBasicSuite kBasicSuite = {acquire_suite, release_suite,    is_equal, allocate_block,
                                  free_block,    reallocate_block, undefined};

}  // namespace

void EffectInstance::State::refresh_served() {
  for (int slot = 0; slot < kSlotSampling8; ++slot)
    served[slot] = kSuiteTables[slot];
  const SamplingSuites& sampling = kSamplingSuites[int(filter)];
  for (int slot = kSlotSampling8; slot < kSlotCount; ++slot)
    served[slot] =
        (recording != nullptr ? sampling.recording : sampling.plain)[slot - kSlotSampling8];
  for (int slot = 0; slot < kSlotCount; ++slot)
    if ((refused >> slot) & 1) served[slot] = nullptr;
}

const SPBasicSuite* basic_suite_table() {
  return &kBasicSuite;
}

}  // namespace ldw_host
