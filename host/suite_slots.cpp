// Suite names to slots.
#include "host/suite_slots.h"

#include <cstddef>
#include <cstring>

namespace ldw_host {

namespace {
// `name` (of the literal's length, checked by the caller) equals the literal. The length is a
// constant, so the comparison compiles to a few wide loads.
template <std::size_t N>
inline bool equals(const char* name, const char (&literal)[N]) {
  return std::memcmp(name, literal, N - 1) == 0;
}
}  // namespace

// One strlen picks the candidate (only "PF iterate16 Suite" and "PF Sampling8 Suite" share a
// length), and a fixed-length comparison confirms it. This runs twice per pixel: the per-pixel
// sampling suites are tried first, and plain comparisons (no jump table) keep it cheap.
int suite_slot(const char* name) {
  if (name == nullptr) return -1;
  const std::size_t n = std::strlen(name);
  static_assert(sizeof(kPFIterate16Suite) == sizeof(kPFSampling8Suite), "shared length");
  if (n == sizeof(kPFSampling8Suite) - 1) {
    if (equals(name, kPFSampling8Suite)) return kSlotSampling8;
    return equals(name, kPFIterate16Suite) ? kSlotIterate16 : -1;
  }
  if (n == sizeof(kPFSamplingFloatSuite) - 1)
    return equals(name, kPFSamplingFloatSuite) ? kSlotSamplingFloat : -1;
  if (n == sizeof(kPFSampling16Suite) - 1)
    return equals(name, kPFSampling16Suite) ? kSlotSampling16 : -1;
  if (n == sizeof(kPFANSISuite) - 1) return equals(name, kPFANSISuite) ? kSlotANSI : -1;
  if (n == sizeof(kPFHandleSuite) - 1) return equals(name, kPFHandleSuite) ? kSlotHandle : -1;
  if (n == sizeof(kPFWorldSuite) - 1) return equals(name, kPFWorldSuite) ? kSlotWorld : -1;
  if (n == sizeof(kPFIterate8Suite) - 1) return equals(name, kPFIterate8Suite) ? kSlotIterate8 : -1;
  if (n == sizeof(kPFIterateFloatSuite) - 1)
    return equals(name, kPFIterateFloatSuite) ? kSlotIterateFloat : -1;
  return -1;
}

}  // namespace ldw_host
