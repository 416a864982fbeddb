// What the host tests and their test effect module share: its identity and the call that runs a
// test's code inside a command.
#pragma once

#include "host_api/ae_effect.h"

namespace test_effect {

constexpr A_u_long kVersion = 0x80001;
constexpr PF_OutFlags kOutFlags = 0;
constexpr PF_OutFlags2 kOutFlags2 = 0x1400;

// PF_Cmd_COMPLETELY_GENERAL with extra pointing at a Call runs fn inside the command.
struct Call {
  PF_Err (*fn)(void* user, PF_InData* in, PF_OutData* out, PF_ParamDef* params[]);
  void* user;
};

}  // namespace test_effect
