// Who the effect is: the one source of the name, category, match name, version and flags that
// global setup, the about text and the generated plug-in property list all use, so they cannot
// drift apart.
#pragma once

#include "host_api/ae_effect.h"

namespace effect_identity {

constexpr char kName[] = "ZEV Classic LD Model";
constexpr char kCategory[] = "ZEV Lens Distortion Models";
constexpr char kMatchName[] = "ZEV Classic LD Model";
constexpr char kEntryPoint[] = "EntryPointFunc";

constexpr A_long kMajorVersion = 1;
constexpr A_long kMinorVersion = 0;
constexpr A_long kBugVersion = 0;
constexpr A_long kStage = PF_Stage_DEVELOP;
constexpr A_long kBuildVersion = 1;
constexpr A_u_long kVersion =
    PF_VERSION(kMajorVersion, kMinorVersion, kBugVersion, kStage, kBuildVersion);
static_assert(kVersion == 0x80001, "version packing");

constexpr PF_OutFlags kOutFlags = 0;
constexpr PF_OutFlags2 kOutFlags2 =
    PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE;
static_assert(kOutFlags2 == 0x1400, "smart render and float colour");

}  // namespace effect_identity
