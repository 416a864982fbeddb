// The basic suite: suites by name and version for the threads working for an instance, counted
// in the thread's own slot, and memory blocks.
//
// The per-pixel path (AcquireSuite, the sampler, ReleaseSuite) touches only the thread's own
// counter slot and read-only tables: no lock, no shared write.
#include <cstdlib>
#include <cstring>

#include "host/handle_suite.h"
#include "host/instance_state.h"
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

SPErr acquire_suite(const char* name, std::int32_t version, const void** suite) {
  if (suite != nullptr) *suite = nullptr;
  const ThreadContext& context = thread_context();
  if (suite == nullptr || context.state == nullptr || context.counters == nullptr)
    return kSPSuiteNotFoundError;
  const int slot = suite_slot(name);
  if (slot < 0 || version != kSuiteNames[slot].version || ((context.state->refused >> slot) & 1))
    return kSPSuiteNotFoundError;
  ++context.counters->acquired[slot];
  if (slot < kSlotSampling8) {
    *suite = kSuiteTables[slot];
  } else {
    const SamplingSuites& sampling = kSamplingSuites[int(context.state->filter)];
    *suite = (context.state->recording != nullptr ? sampling.recording
                                                  : sampling.plain)[slot - kSlotSampling8];
  }
  return kSPNoError;
}

SPErr release_suite(const char* name, std::int32_t version) {
  const ThreadContext& context = thread_context();
  if (context.state == nullptr || context.counters == nullptr) return kSPSuiteNotFoundError;
  const int slot = suite_slot(name);
  if (slot < 0 || version != kSuiteNames[slot].version) return kSPSuiteNotFoundError;
  ++context.counters->released[slot];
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

const SPBasicSuite* basic_suite_table() {
  return &kBasicSuite;
}

}  // namespace ldw_host
