// Suite access for effect code.
//
// AEGP_SuiteHandler is a cache of suites for the span of one command (or, in a pixel kernel, of one
// pixel): each suite is acquired from the basic suite on first use and kept, and every suite it
// acquired is released when the cache ends, also when it ends through a throw. A missing basic
// suite, a refused suite or a null suite is thrown as the integer PF_Err_BAD_CALLBACK_PARAM, which
// only the effect's entry point (or a pixel kernel's own boundary) catches.
//
// The cache lives on the stack and allocates nothing, so making one per pixel costs only the host's
// acquire and release calls.
//
// AEFX_AcquireSuite / AEFX_ReleaseSuite are the non-throwing helpers: on failure they put a message
// for the user into return_msg, set PF_OutFlag_DISPLAY_ERROR_MESSAGE and return the error.
#pragma once

#include "host_api/ae_effect.h"
#include "host_api/ae_effect_suites.h"
#include "host_api/sp_basic_suite.h"

class AEGP_SuiteHandler {
 public:
  explicit AEGP_SuiteHandler(const SPBasicSuite* basic) : basic_(basic) {
    if (basic_ == nullptr) throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
  }
  ~AEGP_SuiteHandler() {
    // Only the slots this cache filled: a pixel kernel's cache holds one suite, and its release is
    // all the destructor should cost.
    for (unsigned held = acquired_; held != 0; held &= held - 1) {
      const int s = lowest_slot(held);
      basic_->ReleaseSuite(kTable[s].name, kTable[s].version);
    }
  }
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  const PF_ANSICallbacksSuite1* ANSICallbacksSuite1() const {
    return get<PF_ANSICallbacksSuite1>(kEffectSuiteANSI);
  }
  const PF_HandleSuite2* HandleSuite2() const { return get<PF_HandleSuite2>(kEffectSuiteHandle); }
  const PF_WorldSuite2* WorldSuite2() const { return get<PF_WorldSuite2>(kEffectSuiteWorld); }
  const PF_Iterate8Suite1* Iterate8Suite1() const {
    return get<PF_Iterate8Suite1>(kEffectSuiteIterate8);
  }
  const PF_iterate16Suite1* Iterate16Suite1() const {
    return get<PF_iterate16Suite1>(kEffectSuiteIterate16);
  }
  const PF_iterateFloatSuite1* IterateFloatSuite1() const {
    return get<PF_iterateFloatSuite1>(kEffectSuiteIterateFloat);
  }
  const PF_Sampling8Suite1* Sampling8Suite1() const {
    return get<PF_Sampling8Suite1>(kEffectSuiteSampling8);
  }
  const PF_Sampling16Suite1* Sampling16Suite1() const {
    return get<PF_Sampling16Suite1>(kEffectSuiteSampling16);
  }
  const PF_SamplingFloatSuite1* SamplingFloatSuite1() const {
    return get<PF_SamplingFloatSuite1>(kEffectSuiteSamplingFloat);
  }

 private:
  typedef EffectSuite Slot;
  static constexpr const EffectSuiteName* kTable = kEffectSuites;
  static constexpr int kSuiteCount = kEffectSuiteCount;

  static int lowest_slot(unsigned held) {
    int s = 0;
    while ((held & 1u) == 0) {
      held >>= 1;
      ++s;
    }
    return s;
  }

  template <class Suite>
  const Suite* get(Slot s) const {
    if ((acquired_ & (1u << s)) == 0) {
      const void* suite = nullptr;
      const SPErr err = basic_->AcquireSuite(kTable[s].name, kTable[s].version, &suite);
      if (err != kSPNoError || suite == nullptr) {
        // A host that refuses but still hands out a pointer has counted an acquisition: give it
        // back, so that nothing stays acquired after the throw.
        if (err == kSPNoError) basic_->ReleaseSuite(kTable[s].name, kTable[s].version);
        throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
      }
      suites_[s] = suite;
      acquired_ |= 1u << s;
    }
    return static_cast<const Suite*>(suites_[s]);
  }

  const SPBasicSuite* basic_;
  // Bit s set: suites_[s] holds an acquired suite; the other entries are never read, and are left
  // unset, since a pixel kernel makes a cache per pixel.
  mutable unsigned acquired_ = 0;
  mutable const void* suites_[kSuiteCount];
};

// What a failed acquisition or release reports: the caller's message in return_msg (through the
// host's ANSI sprintf, when there is one), the flag that shows it as an error, and 516.
inline PF_Err AEFX_SuiteError(PF_InData* in_data, PF_OutData* out_data, const char* error_msg) {
  if (out_data != nullptr) {
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    if (error_msg != nullptr && in_data != nullptr && in_data->utils != nullptr &&
        in_data->utils->ansi.sprintf != nullptr)
      in_data->utils->ansi.sprintf(out_data->return_msg, "%s", error_msg);
  }
  return PF_Err_BAD_CALLBACK_PARAM;
}

// Acquires a suite without throwing. On failure: the message, the display flag, and 516.
inline PF_Err AEFX_AcquireSuite(PF_InData* in_data, PF_OutData* out_data, const char* name,
                                int32_t version, const char* error_msg, void** suite) {
  *suite = nullptr;
  const void* got = nullptr;
  SPErr err = kSPSuiteNotFoundError;
  if (in_data != nullptr && in_data->pica_basicP != nullptr)
    err = in_data->pica_basicP->AcquireSuite(name, version, &got);
  if (err == kSPNoError && got != nullptr) {
    *suite = const_cast<void*>(got);
    return PF_Err_NONE;
  }
  if (err == kSPNoError) in_data->pica_basicP->ReleaseSuite(name, version);
  return AEFX_SuiteError(in_data, out_data, error_msg);
}

// Releases a suite acquired with AEFX_AcquireSuite. On failure: the message, the flag, and 516.
inline PF_Err AEFX_ReleaseSuite(PF_InData* in_data, PF_OutData* out_data, const char* name,
                                int32_t version, const char* error_msg) {
  SPErr err = kSPSuiteNotFoundError;
  if (in_data != nullptr && in_data->pica_basicP != nullptr)
    err = in_data->pica_basicP->ReleaseSuite(name, version);
  if (err == kSPNoError) return PF_Err_NONE;
  return AEFX_SuiteError(in_data, out_data, error_msg);
}
