// The suites the host serves, by slot in the API's one order (host_api/ae_effect_suites.h): "PF
// ANSI Suite" 1, "PF Handle Suite" 2, "PF World Suite" 2, the three iteration suites and the three
// sampling suites, version 1 each, by exact name and version.
#pragma once

#include <cstddef>
#include <cstring>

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

namespace detail {
// `name` (of the literal's length, checked by the caller) equals the literal. The length is a
// constant, so the comparison compiles to a few wide loads.
template <std::size_t N>
inline bool equals(const char* name, const char (&literal)[N]) {
  return std::memcmp(name, literal, N - 1) == 0;
}
}  // namespace detail

// The slot of a suite name, -1 for a name the host does not serve. One strlen picks the candidate
// (only "PF iterate16 Suite" and "PF Sampling8 Suite" share a length), and a fixed-length
// comparison confirms it. This runs twice per pixel, so it is inline: the per-pixel sampling suites
// are tried first, and plain comparisons (no jump table) keep it cheap.
inline int suite_slot(const char* name) {
  if (name == nullptr) return -1;
  const std::size_t n = std::strlen(name);
  static_assert(sizeof(kPFIterate16Suite) == sizeof(kPFSampling8Suite), "shared length");
  if (n == sizeof(kPFSampling8Suite) - 1) {
    if (detail::equals(name, kPFSampling8Suite)) return kSlotSampling8;
    return detail::equals(name, kPFIterate16Suite) ? kSlotIterate16 : -1;
  }
  if (n == sizeof(kPFSamplingFloatSuite) - 1)
    return detail::equals(name, kPFSamplingFloatSuite) ? kSlotSamplingFloat : -1;
  if (n == sizeof(kPFSampling16Suite) - 1)
    return detail::equals(name, kPFSampling16Suite) ? kSlotSampling16 : -1;
  if (n == sizeof(kPFANSISuite) - 1) return detail::equals(name, kPFANSISuite) ? kSlotANSI : -1;
  if (n == sizeof(kPFHandleSuite) - 1)
    return detail::equals(name, kPFHandleSuite) ? kSlotHandle : -1;
  if (n == sizeof(kPFWorldSuite) - 1) return detail::equals(name, kPFWorldSuite) ? kSlotWorld : -1;
  if (n == sizeof(kPFIterate8Suite) - 1)
    return detail::equals(name, kPFIterate8Suite) ? kSlotIterate8 : -1;
  if (n == sizeof(kPFIterateFloatSuite) - 1)
    return detail::equals(name, kPFIterateFloatSuite) ? kSlotIterateFloat : -1;
  return -1;
}

}  // namespace ldw_host
