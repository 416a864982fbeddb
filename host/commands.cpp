// Commands sent to the effect's entry point, and the setup commands in the host's order.
#include <cstdio>
#include <cstring>
#include <exception>

#include "host/effect_instance.h"
#include "host/instance_state.h"
#include "host/module.h"
#include "host/module_output.h"
#include "host/thread_scopes.h"

namespace ldw_host {
namespace {

// Rethrows the exception in flight to sort it by type, so it may be called only inside a catch
// handler: with no exception active, `throw;` ends the process.
std::string error_of_exception() {
  try {
    throw;
  } catch (const int& code) {
    return "the entry point let the error " + std::to_string(code) + " escape as an exception";
  } catch (const std::exception& e) {
    return std::string("an exception escaped the entry point: ") + e.what();
  } catch (...) {
    return "an exception escaped the entry point";
  }
}

}  // namespace

// With a null `layer` the command sees whatever layer the state already holds; with a null
// `out_data` it starts from a zeroed record. The caller's record is copied, so what the effect
// writes comes back only in the result.
CommandResult EffectInstance::send(PF_Cmd cmd, void* extra, const ldw::pixels::Image* layer,
                                   PF_LayerDef* output, const PF_OutData* out_data) {
  State& s = *state_;
  s.refresh_faults();
  CommandResult result;
  PF_OutData out = out_data != nullptr ? *out_data : PF_OutData{};

  // The layer of this command (render_frame sets it for the frame's commands).
  const PF_EffectWorld* saved_layer = s.layer;
  // Kept so that a layer given for one command does not replace the frame's layer for the commands
  // after it.
  const int saved_w = s.layer_width, saved_h = s.layer_height;
  if (layer != nullptr) {
    s.layer = layer->get();
    s.layer_width = layer->width();
    s.layer_height = layer->height();
  }
  // The count is taken before the call, so parameters the effect adds during this command are not
  // in its list. Both vectors get their full size here, which keeps the pointers into `defs`
  // valid.
  const int n = s.params.size();
  std::vector<PF_ParamDef> defs(static_cast<std::size_t>(n));
  std::vector<PF_ParamDef*> list(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    defs[std::size_t(i)] = s.params.value(i, s.layer_width, s.layer_height, s.layer);
    list[std::size_t(i)] = &defs[std::size_t(i)];
  }
  PF_InData in = s.in_data;
  in.num_params = n;
  in.width = s.layer_width;
  in.height = s.layer_height;
  in.extent_hint = PF_Rect{0, 0, s.layer_width, s.layer_height};

  s.reset_counters();
  PF_Err err = PF_Err_NONE;
  {
    // The suite callbacks find the instance and its counters through the thread's context and
    // answer kSPSuiteNotFoundError without one, so the scope has to surround the call.
    ContextScope scope(&s, &s.counters[0]);
    ModuleOutputCapture prints(s.options.capture_output);
    try {
      err = s.module->entry_point()(cmd, &in, &out, list.data(), output, extra);
    } catch (...) {
      result.host_error = error_of_exception();
      // An escaped exception also becomes an error code, so callers that look only at `err` still
      // see a failure.
      err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    result.module_output = prints.finish();
  }
  result.err = err;
  result.out_data = out;
  // The bounded length keeps an unterminated message from being read past its array: all 256 bytes
  // are then taken, and the fault is reported unless an exception was already recorded.
  const std::size_t len = strnlen(out.return_msg, sizeof out.return_msg);
  if (len == sizeof out.return_msg && result.host_error.empty())
    result.host_error = "return_msg is not terminated within its 256 bytes";
  result.return_msg.assign(out.return_msg, len);
  result.display_error = (out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0;
  // The host has shown the message; the record's copy is cleared for the next command.
  std::memset(out.return_msg, 0, sizeof out.return_msg);

  result.accounting.outstanding_checkouts = s.outstanding_checkouts.load();
  result.accounting.live_handles = s.live_handles.load();
  s.counters_into(&result.accounting);
  finish_accounting(&result.accounting);

  if (layer != nullptr) {
    s.layer = saved_layer;
    s.layer_width = saved_w;
    s.layer_height = saved_h;
  }
  return result;
}

CommandResult EffectInstance::global_setup() {
  CommandResult r = send(PF_Cmd_GLOBAL_SETUP);
  if (r.err != PF_Err_NONE || !r.host_error.empty()) return r;
  const PropertyList& list = state_->module->property_list();
  const auto hex = [](std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", unsigned(v));
    return std::string(b);
  };
  // Only the first difference is kept. If the effect writes out_flags 0x2 and the list has 0x6,
  // the error names eGLO, and a later mismatch in out_flags2 goes unreported.
  const auto check = [&](const char* field, std::uint32_t got, const char* prop,
                         std::uint32_t want) {
    if (got != want && r.host_error.empty())
      r.host_error = std::string("global setup wrote ") + field + " " + hex(got) +
                     ", but the property list's " + prop + " is " + hex(want);
  };
  check("my_version", r.out_data.my_version, "eVER", list.version);
  check("out_flags", std::uint32_t(r.out_data.out_flags), "eGLO", list.global_outflags);
  check("out_flags2", std::uint32_t(r.out_data.out_flags2), "eGL2", list.global_outflags2);
  return r;
}

CommandResult EffectInstance::params_setup() {
  state_->params.clear();
  CommandResult r = send(PF_Cmd_PARAMS_SETUP);
  // The input layer counts too: an effect that adds 4 parameters must write 5, and writing 4 is an
  // error.
  if (r.err == PF_Err_NONE && r.host_error.empty() && r.out_data.num_params != num_params())
    r.host_error = "parameter setup wrote num_params " + std::to_string(r.out_data.num_params) +
                   ", but " + std::to_string(num_params()) +
                   " parameters are known (the input layer and " +
                   std::to_string(num_params() - 1) + " added)";
  return r;
}

CommandResult EffectInstance::setup() {
  CommandResult r = state_->module->global_setup_once([this] { return global_setup(); });
  // Unbalanced accounting stops the setup here as well as an error does, since ok() tests both.
  if (!r.ok()) return r;
  return params_setup();
}

CommandResult EffectInstance::global_setdown() {
  return send(PF_Cmd_GLOBAL_SETDOWN);
}

CommandResult EffectInstance::setdown_module() {
  return state_->module->global_setdown_if_last([this] { return global_setdown(); });
}

// Holds no suite balances, which are gathered per command in send.
Accounting EffectInstance::outstanding() const {
  Accounting a;
  a.outstanding_checkouts = state_->outstanding_checkouts.load();
  a.live_handles = state_->live_handles.load();
  finish_accounting(&a);
  return a;
}
CommandResult EffectInstance::about() {
  return send(PF_Cmd_ABOUT);
}

}  // namespace ldw_host
