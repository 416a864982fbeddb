// The function tables of the suites the host serves besides the handle suite, each defined in the
// file of its concern, and the basic suite that hands them out.
#pragma once

#include "host_api/ae_effect.h"
#include "host_api/ae_effect_suites.h"
#include "host_api/sp_basic_suite.h"
#include "pixels/filter.h"

namespace ldw_host {

// ansi_suite.cpp: the suite and in_data.utils->ansi share the two functions.
extern const PF_ANSICallbacksSuite1 kAnsiSuite;
extern const PF_ANSICallbacks kAnsiCallbacks;
// world_suite.cpp
extern const PF_WorldSuite2 kWorldSuite;
// iterate_suites.cpp
extern const PF_Iterate8Suite1 kIterate8Suite;
extern const PF_iterate16Suite1 kIterate16Suite;
extern const PF_iterateFloatSuite1 kIterateFloatSuite;
// sampling_suites.cpp: by filter (ldw::pixels::Filter's order), plain and recording the positions
// asked for, each at 8, 16 bits and float (the order of their slots).
struct SamplingSuites {
  const void* plain[3];
  const void* recording[3];
};
extern const SamplingSuites kSamplingSuites[ldw::pixels::kFilterCount];
// basic_suite.cpp
const SPBasicSuite* basic_suite_table();

}  // namespace ldw_host
