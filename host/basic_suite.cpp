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

// The function tables by slot, plain and recording (only the samplers differ).
const void* const kSuiteTables[2][kSlotCount] = {
    {&kAnsiSuite, &kHandleSuite, &kWorldSuite, &kIterate8Suite, &kIterate16Suite,
     &kIterateFloatSuite, &kSampling8Suite, &kSampling16Suite, &kSamplingFloatSuite},
    {&kAnsiSuite, &kHandleSuite, &kWorldSuite, &kIterate8Suite, &kIterate16Suite,
     &kIterateFloatSuite, &kSampling8RecordingSuite, &kSampling16RecordingSuite,
     &kSamplingFloatRecordingSuite},
};

SPErr acquire_suite(const char* name, std::int32_t version, const void** suite) {
  if (suite != nullptr) *suite = nullptr;
  const ThreadContext& context = thread_context();
  if (suite == nullptr || context.state == nullptr || context.counters == nullptr)
    return kSPSuiteNotFoundError;
  const int slot = suite_slot(name);
  if (slot < 0 || version != kSuiteNames[slot].version || ((context.state->refused >> slot) & 1))
    return kSPSuiteNotFoundError;
  ++context.counters->acquired[slot];
  *suite = kSuiteTables[context.state->recording != nullptr ? 1 : 0][slot];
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
