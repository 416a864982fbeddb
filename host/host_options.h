// How an effect instance is set up: its threads, the faults the host injects for tests, and
// whether the module's prints are kept off standard output.
#pragma once

#include <string>
#include <vector>

#include "host_api/ae_effect.h"

namespace ldw_host {

struct Faults {
  std::vector<std::string> refuse_suites;  // AcquireSuite refuses these names (every version)
  int fail_add_param_at = -1;       // add_param of the parameter that would get this index fails
  int fail_checkout_param_at = -1;  // checkout_param of this index fails
  PF_Err injected_error = PF_Err_OUT_OF_MEMORY;  // what the two failing callbacks return
  bool no_basic_suite = false;                   // in_data.pica_basicP is null
  bool no_utils = false;                         // in_data.utils is null (no ANSI callbacks)
};

struct HostOptions {
  int threads = 0;  // worker threads of an iteration, the calling one included; 0 = all cores
  Faults faults;
  // Whether the process's standard output is pointed away while a command runs, so that the
  // module's prints reach CommandResult::module_output rather than the tool's own output
  // (host/module_output.h). False for a host inside another program's process (the OpenFX
  // plug-in), whose standard output is that program's: the prints then go where it goes.
  bool capture_output = true;
};

}  // namespace ldw_host
