// What one command gave back.
#pragma once

#include <string>

#include "host/accounting.h"
#include "host_api/ae_effect.h"

namespace ldw_host {

struct CommandResult {
  PF_Err err = PF_Err_NONE;    // what the entry point returned
  std::string return_msg;      // read from out_data.return_msg; the host then clears it
  bool display_error = false;  // PF_OutFlag_DISPLAY_ERROR_MESSAGE was set in out_flags
  // A fault the host found itself (global setup's flags differ from the property list, num_params
  // differs from the parameters added, a depth the path cannot render, ...); empty when none.
  std::string host_error;
  // What the module wrote to standard output during the command (host/module_output.h).
  std::string module_output;
  PF_OutData out_data{};  // the record as the effect left it (return_msg not yet cleared)
  Accounting accounting;  // of this command
  bool ok() const { return err == PF_Err_NONE && host_error.empty() && accounting.clean(); }
};

}  // namespace ldw_host
