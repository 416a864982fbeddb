// The module's one exported function: command dispatch, and the single place where an error thrown
// inside a handler becomes the host's result code.
#include <new>

#include "effect/effect.h"

#if defined(_WIN32)
#include <windows.h>

// The effect keeps no per-thread state, so the loader need not call in for every host thread.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
#endif

namespace {

PF_Err dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                PF_LayerDef* output, void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return about(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return global_setup(in_data, out_data);
    case PF_Cmd_PARAMS_SETUP:
      return params_setup(in_data, out_data);
    case PF_Cmd_FRAME_SETUP:
      return frame_setup(out_data, params);
    case PF_Cmd_RENDER:
      return render(in_data, params, output);
    case PF_Cmd_COMPLETELY_GENERAL:
      return completely_general(in_data, out_data, extra);
    case PF_Cmd_SMART_PRE_RENDER:
      return smart_pre_render(in_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return smart_render(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
    default:
      // Global setdown and every command the effect does not handle: nothing to do or to free.
      return PF_Err_NONE;
  }
}

}  // namespace

extern "C" DllExport PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                           PF_ParamDef* params[], PF_LayerDef* output,
                                           void* extra) {
  // No exception may cross into the host: an error code thrown by a suite lookup or a host
  // service is the result; a failed allocation is out of memory; anything else is reported as
  // damaged internal state rather than unwinding through the host's frames.
  try {
    return dispatch(cmd, in_data, out_data, params, output, extra);
  } catch (PF_Err& err) {
    return err;
  } catch (std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
