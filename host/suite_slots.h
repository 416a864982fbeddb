// The suites the host serves, by slot in the API's one order (host_api/ae_effect_suites.h): "PF
// ANSI Suite" 1, "PF Handle Suite" 2, "PF World Suite" 2, the three iteration suites and the three
// sampling suites, version 1 each, by exact name and version.
#pragma once

#include "host_api/ae_effect_suites.h"

namespace ldw_host {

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

}  // namespace ldw_host
