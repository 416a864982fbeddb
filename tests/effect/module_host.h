// A minimal stand-in host for driving the effect module in-process: the module loaded with dlopen,
// a basic suite that serves the ANSI suite (and can refuse it), an add_param that records every
// definition (and can fail at a chosen call), and a capture of the process's standard output.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_api/ae_effect.h"
#include "host_api/ae_effect_suites.h"
#include "host_api/sp_basic_suite.h"

namespace effect_test {

class module_host {
 public:
  module_host() {
    current_ = this;
    handle_ = dlopen(ZEV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr)
      entry_ = reinterpret_cast<PF_EntryPointFunc>(dlsym(handle_, "EntryPointFunc"));

    basic_.AcquireSuite = &acquire_suite;
    basic_.ReleaseSuite = &release_suite;
    ansi_suite_.sprintf = &std::sprintf;
    ansi_suite_.strcpy = &std::strcpy;
    utils_.ansi.sprintf = &std::sprintf;
    utils_.ansi.strcpy = &std::strcpy;

    std::memset(&in_data, 0, sizeof in_data);
    in_data.inter.add_param = &add_param;
    in_data.utils = &utils_;
    in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
    in_data.pica_basicP = &basic_;
    // A pattern in every byte, so that a test can tell what a command wrote.
    std::memset(&out_data, 0xA5, sizeof out_data);
    added.reserve(64);
    add_indices.reserve(64);
  }
  ~module_host() {
    if (handle_ != nullptr) dlclose(handle_);
    current_ = nullptr;
  }

  bool loaded() const { return entry_ != nullptr; }

  PF_Err call(PF_Cmd cmd, PF_ParamDef* params[] = nullptr, PF_LayerDef* output = nullptr,
              void* extra = nullptr) {
    return entry_(cmd, &in_data, &out_data, params, output, extra);
  }

  PF_InData in_data;
  PF_OutData out_data;
  SPBasicSuite basic_;

  // Suite traffic, and the one suite name the host refuses (empty: none).
  std::string refused_suite;
  int acquired = 0;
  int released = 0;

  // Every definition add_param accepted, in order; add_param fails at call number fail_at_call
  // (1-based, 0: never) with fail_code.
  std::vector<PF_ParamDef> added;
  std::vector<PF_ParamIndex> add_indices;
  int add_calls = 0;
  int fail_at_call = 0;
  PF_Err fail_code = 0;

 private:
  static SPErr acquire_suite(const char* name, int32_t version, const void** suite) {
    *suite = nullptr;
    if (current_->refused_suite == name) return kSPSuiteNotFoundError;
    if (std::strcmp(name, kPFANSISuite) != 0 || version != kPFANSISuiteVersion1)
      return kSPSuiteNotFoundError;
    ++current_->acquired;
    *suite = &current_->ansi_suite_;
    return kSPNoError;
  }
  static SPErr release_suite(const char*, int32_t) {
    ++current_->released;
    return kSPNoError;
  }
  static PF_Err add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    module_host* host = reinterpret_cast<module_host*>(effect_ref);
    ++host->add_calls;
    if (host->add_calls == host->fail_at_call) return host->fail_code;
    host->added.push_back(*def);
    host->add_indices.push_back(index);
    return PF_Err_NONE;
  }

  static inline module_host* current_ = nullptr;
  void* handle_ = nullptr;
  PF_EntryPointFunc entry_ = nullptr;
  PF_ANSICallbacksSuite1 ansi_suite_{};
  PF_UtilCallbacks utils_{};
};

// Everything the process writes to its standard output between construction and text().
class stdout_capture {
 public:
  stdout_capture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(fileno(stdout));
    dup2(fileno(file_), fileno(stdout));
  }
  ~stdout_capture() {
    restore();
    std::fclose(file_);
  }

  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;)
      out.push_back(char(c));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, fileno(stdout));
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace effect_test
