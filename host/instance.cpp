// The effect instance: commands in the host's order, parameters, the two render paths, accounting.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "host/internal.h"
#include "host/sampler.h"

namespace ldw_host {

// ---- accounting ------------------------------------------------------------------------------

std::string Accounting::describe() const {
  // Joins the non-zero items with ", ": two open checkouts and one live handle give "2 parameter
  // checkout(s) not checked in, 1 live handle(s)". Suites are read from unbalanced, so
  // finish_accounting must have run on the record first.
  std::string s;
  const auto add = [&](const std::string& part) { s += (s.empty() ? "" : ", ") + part; };
  if (outstanding_checkouts != 0)
    add(std::to_string(outstanding_checkouts) + " parameter checkout(s) not checked in");
  if (live_handles != 0) add(std::to_string(live_handles) + " live handle(s)");
  if (leaked_pre_render_data != 0)
    add(std::to_string(leaked_pre_render_data) +
        " pre-render data without a disposal function (freed by the host)");
  for (const SuiteBalance& b : unbalanced)
    add("\"" + b.name + "\" " + std::to_string(b.version) + " acquired " +
        std::to_string(b.acquired) + ", released " + std::to_string(b.released));
  return s.empty() ? "clean" : s;
}

// Starts the accounting of one command or one disposal call. live_handles is left alone, because
// it is a running count that carries over from command to command.
void EffectInstance::State::reset_counters() {
  for (SuiteCounters& c : counters)
    c.clear();
  outstanding_checkouts.store(0);
}

// Sums each suite slot over the threads' counters and adds the sums to a, so a record that already
// holds numbers accumulates. Entries are matched by name alone: slots of equal name share one
// entry, which keeps the version of the first.
void EffectInstance::State::counters_into(Accounting* a) const {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    std::uint64_t acquired = 0, released = 0;
    for (const SuiteCounters& c : counters) {
      acquired += c.acquired[slot];
      released += c.released[slot];
    }
    SuiteBalance* b = nullptr;
    for (SuiteBalance& existing : a->suites)
      if (existing.name == kSuiteNames[slot].name) b = &existing;
    if (b == nullptr) {
      a->suites.push_back(SuiteBalance{kSuiteNames[slot].name, kSuiteNames[slot].version, 0, 0});
      // Taken after the push_back, which may move the elements and leave an earlier pointer
      // dangling.
      b = &a->suites.back();
    }
    b->acquired += acquired;
    b->released += released;
  }
}

namespace {

// Rebuilds unbalanced from suites. The old list is cleared first, so the function can run again
// after every merge without listing a suite twice.
void finish_accounting(Accounting* a) {
  a->unbalanced.clear();
  for (const SuiteBalance& b : a->suites)
    if (b.acquired != b.released) a->unbalanced.push_back(b);
}

// Adds one command's accounting to the frame's. Checkouts, leaks and suite counts are sums, but
// live_handles is a snapshot and is replaced: two commands that each end with 3 live handles leave
// 3, not 6.
void merge(Accounting* into, const Accounting& from) {
  into->outstanding_checkouts += from.outstanding_checkouts;
  into->leaked_pre_render_data += from.leaked_pre_render_data;
  into->live_handles = from.live_handles;
  for (const SuiteBalance& b : from.suites) {
    bool found = false;
    for (SuiteBalance& e : into->suites)
      if (e.name == b.name) {
        e.acquired += b.acquired;
        e.released += b.released;
        found = true;
      }
    if (!found) into->suites.push_back(b);
  }
  finish_accounting(into);
}

// ---- callbacks of in_data --------------------------------------------------------------------

PF_Err checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long, A_long, A_u_long,
                      PF_ParamDef* param) {
  // A call refused here is not counted, so it needs no checkin.
  EffectInstance::State* s = state_of(effect_ref);
  if (s == nullptr || param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Counted whatever the outcome: the effect owes a checkin for a failed checkout too.
  s->outstanding_checkouts.fetch_add(1);
  // Zeroed before the two failure returns below, so a failed checkout leaves an empty record and
  // not whatever the caller's memory held.
  std::memset(param, 0, sizeof *param);
  // With the default of -1 no valid index matches, and the checkout goes on to the range check.
  if (index == s->options.faults.fail_checkout_param_at) return s->options.faults.injected_error;
  if (index < 0 || index >= s->self->num_params()) return PF_Err_INVALID_INDEX;
  *param = s->self->param_value(index, s->layer_width, s->layer_height);
  return PF_Err_NONE;
}

// Only the number of calls is balanced; the record itself is not examined. One checkin too many
// leaves the count non-zero, which describe reports just like a missing one.
PF_Err checkin_param(PF_ProgPtr effect_ref, PF_ParamDef* param) {
  EffectInstance::State* s = state_of(effect_ref);
  if (s == nullptr || param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  s->outstanding_checkouts.fetch_sub(1);
  return PF_Err_NONE;
}

// The host never cancels: this callback and the progress one below return no error whatever they
// are told, so a render runs to its end.
PF_Err abort_cb(PF_ProgPtr) {
  return PF_Err_NONE;
}
PF_Err progress_cb(PF_ProgPtr, A_long, A_long) {
  return PF_Err_NONE;
}

// ---- smart render callbacks ------------------------------------------------------------------

PF_Err checkout_layer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                      const PF_RenderRequest* req, A_long, A_long, A_u_long,
                      PF_CheckoutResult* result) {
  // Answers a pre-render request for the input layer with the part of it that lies inside the
  // layer. No pixels are handed out yet; the effect fetches them during the smart render through
  // checkout_layer_pixels, with the same checkout_id.
  EffectInstance::State* s = state_of(effect_ref);
  if (s == nullptr || req == nullptr || result == nullptr || s->layer == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  if (index != 0) return PF_Err_INVALID_INDEX;
  const PF_LRect bounds{0, 0, s->layer_width, s->layer_height};
  *result = PF_CheckoutResult{};
  // The intersection of request and layer: for a 100x50 layer, a request of left -10, top -10,
  // right 60, bottom 80 becomes 0, 0, 60, 50.
  result->result_rect =
      PF_LRect{std::max(req->rect.left, bounds.left), std::max(req->rect.top, bounds.top),
               std::min(req->rect.right, bounds.right), std::min(req->rect.bottom, bounds.bottom)};
  // Rectangles that do not meet come out inverted: left 120 against a layer 100 wide gives left
  // 120, right 100. Such a result is turned into the one empty rectangle of all zeros.
  if (result->result_rect.left >= result->result_rect.right ||
      result->result_rect.top >= result->result_rect.bottom)
    result->result_rect = PF_LRect{0, 0, 0, 0};
  result->max_result_rect = bounds;
  result->par = PF_RationalScale{1, 1};
  result->ref_width = s->layer_width;
  result->ref_height = s->layer_height;
  // Remembered for the smart render, which is a separate command. render_frame empties the list
  // before and after each frame, so an id from one frame is not accepted in the next.
  s->checkout_ids.push_back(checkout_id);
  return PF_Err_NONE;
}

PF_Err checkout_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels) {
  EffectInstance::State* s = state_of(effect_ref);
  // Nulled before the checks, so each failure with a usable pointer leaves null behind and not an
  // old world.
  if (pixels != nullptr) *pixels = nullptr;
  if (s == nullptr || pixels == nullptr || s->layer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (std::find(s->checkout_ids.begin(), s->checkout_ids.end(), checkout_id) ==
      s->checkout_ids.end())
    return PF_Err_BAD_CALLBACK_PARAM;  // not checked out in the pre-render
  *pixels = const_cast<PF_EffectWorld*>(s->layer);
  return PF_Err_NONE;
}

// Nothing is released, because checkout_layer_pixels hands out the frame's own layer and makes no
// copy. The id is not looked at.
PF_Err checkin_layer_pixels(PF_ProgPtr effect_ref, A_long) {
  return state_of(effect_ref) != nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

// Hands out the world that render_frame puts in smart_output just before the smart render command
// and takes away right after it.
PF_Err checkout_output(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
  EffectInstance::State* s = state_of(effect_ref);
  if (output != nullptr) *output = nullptr;
  if (s == nullptr || output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *output = s->smart_output;
  return PF_Err_NONE;
}

// Declared ahead of its definition because the constructor stores its address in in_data.
PF_Err add_param_cb(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);

// Rethrows the exception being handled to learn its type, so it may be called only from inside a
// catch block; elsewhere the bare throw would end the program. An int is taken for an error code
// and printed as a number.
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

// x_dephault (a percentage in 16.16) of `size` pixels, in 16.16 pixels, rounded to nearest.
PF_Fixed percent_of(PF_Fixed percent, int size) {
  // 50% is 3276800 in 16.16; of 1920 pixels that makes 62914560, which is 960 pixels in 16.16. The
  // product is formed in double because it would overflow 32 bits.
  const double v = std::round(double(percent) * double(size) / 100.0);
  // 16.16 ends just below 32768 pixels, so 100% of 40000 pixels would not fit and is clamped.
  // Converting such a double to the integer type without the clamp would be undefined.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return PF_Fixed(v);
}

}  // namespace

// ---- the instance ----------------------------------------------------------------------------

EffectInstance::EffectInstance(const Module& module, HostOptions options) : state_(new State) {
  // The callbacks get from effect_ref to this state and from self to the parameters, so the
  // instance must stay at its address. The module is kept by pointer and must outlive the
  // instance.
  State& s = *state_;
  s.self = this;
  s.module = &module;
  s.options = std::move(options);
  // Read from s.options, since the parameter has just been moved from.
  s.threads = resolve_threads(s.options.threads);
  s.counters.resize(std::size_t(s.threads));
  s.utils.ansi = kAnsiCallbacks;
  PF_InData& in = s.in_data;
  in.inter.checkout_param = checkout_param;
  in.inter.checkin_param = checkin_param;
  in.inter.add_param = add_param_cb;
  in.inter.abort = abort_cb;
  in.inter.progress = progress_cb;
  in.effect_ref = effect_ref_of(&s);
  in.quality = 1;  // high quality
  // Major 13 in the high 16 bits and minor 2 in the low ones, 0x000D0002.
  in.version_major_minor = (13u << 16) | 2u;
  in.appl_id = A_long(four_cc("LDWH"));
  // Time stands still at the first frame of a clip one frame long, with 24 time units to the
  // second.
  in.current_time = 0;
  in.time_step = 1;
  in.local_time_step = 1;
  in.total_time = 1;
  in.time_scale = 24;
  in.downsample_x = in.downsample_y = PF_RationalScale{1, 1};
  in.pixel_aspect_ratio = PF_RationalScale{1, 1};
  // Fills in the suite and utility pointers of in_data, so it has to follow the assignment of the
  // options.
  s.refresh_faults();

  // Parameter 0 is the input layer and exists before the effect adds any. params_ and values grow
  // and shrink together from here on, because one index serves both.
  ParamInfo layer;
  layer.index = 0;
  layer.type = PF_Param_LAYER;
  layer.def.param_type = PF_Param_LAYER;
  params_.push_back(layer);
  s.values.resize(1);
}

EffectInstance::~EffectInstance() {
  // Done in the destructor's body, while the state is still alive; the members are destroyed only
  // afterwards.
  forget_handles_of(state_.get());
}

// Translates the fault settings into what a command sees. It runs again before each command
// because faults() hands out a reference through which a test can change them at any time between
// commands.
void EffectInstance::State::refresh_faults() {
  refused = 0;
  for (const std::string& name : options.faults.refuse_suites) {
    const int slot = suite_slot(name.c_str());
    // One bit per suite slot, so slot 3 sets 0x8. A name without a slot is skipped.
    if (slot >= 0) refused |= 1u << slot;
  }
  in_data.pica_basicP =
      options.faults.no_basic_suite ? nullptr : const_cast<SPBasicSuite*>(basic_suite_table());
  in_data.utils = options.faults.no_utils ? nullptr : &utils;
}

Faults& EffectInstance::faults() {
  return state_->options.faults;
}
void EffectInstance::set_threads(int threads) {
  state_->threads = resolve_threads(threads);
}
int EffectInstance::threads() const {
  return state_->threads;
}
const PF_InData& EffectInstance::in_data() const {
  // Brings the two pointers up to date first, so that a fault changed since the last command
  // already shows in the returned record.
  state_->refresh_faults();
  return state_->in_data;
}
const SPBasicSuite* EffectInstance::basic_suite() {
  return basic_suite_table();
}

namespace {

PF_Err add_param_cb(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  EffectInstance::State* s = state_of(effect_ref);
  if (s == nullptr || def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  return s->add_param(index, *def);
}

}  // namespace

// Appends one parameter. Index -1 means the next free place; a given index must be exactly that
// place, so the first parameter an effect adds is number 1, behind the layer. Both failures return
// before anything is stored, which keeps params_ and values the same length.
PF_Err EffectInstance::State::add_param(PF_ParamIndex index, const PF_ParamDef& def) {
  std::vector<ParamInfo>& params = self->params_;
  const int next = int(params.size());
  if (index != -1 && index != next) return PF_Err_INVALID_INDEX;
  // Compared with the index the parameter would get, so the fault also strikes a call that passed
  // -1.
  if (next == options.faults.fail_add_param_at) return options.faults.injected_error;
  ParamInfo info;
  info.index = next;
  info.def = def;
  info.type = def.param_type;
  // The name is a fixed array that a long name may fill without a terminator, hence the bounded
  // length.
  info.name.assign(def.name, strnlen(def.name, sizeof def.name));
  // The choices are copied, so the stored definition does not depend on the effect keeping its
  // string after this call.
  if (def.param_type == PF_Param_POPUP && def.u.pd.u.namesptr != nullptr)
    info.popup_names = def.u.pd.u.namesptr;
  params.push_back(std::move(info));
  ParamInfo& stored = params.back();
  // Set only once the info is in the list: a short string keeps its characters inside the object,
  // so the move above can change their address.
  if (stored.type == PF_Param_POPUP) stored.def.u.pd.u.namesptr = stored.popup_names.c_str();
  values.emplace_back();
  // A popup's namesptr points into the stored info, which moves when the list grows: repoint all.
  for (ParamInfo& p : params)
    if (p.type == PF_Param_POPUP && p.def.u.pd.u.namesptr != nullptr)
      p.def.u.pd.u.namesptr = p.popup_names.c_str();
  return PF_Err_NONE;
}

// The input layer is left out of the search. Among equal names the first added wins, and -1 means
// no match.
int EffectInstance::find_param(const std::string& name) const {
  for (const ParamInfo& p : params_)
    if (p.index != 0 && p.name == name) return p.index;
  return -1;
}

// Starts from the whole definition and replaces only the value, so the effect still finds type,
// name and limits in the record. The value is 16.16 and is stored as given, without a clamp to the
// slider's limits.
bool EffectInstance::set_slider(int index, PF_Fixed value) {
  if (index <= 0 || index >= num_params() || params_[index].type != PF_Param_FIX_SLIDER)
    return false;
  ParamState& v = state_->values[std::size_t(index)];
  v.set = true;
  v.value = params_[index].def;
  v.value.u.fd.value = value;
  return true;
}

// Takes layer pixels in 16.16, not percentages: 10.5 pixels are 688128. param_value returns a set
// point unchanged and converts only defaults.
bool EffectInstance::set_point(int index, PF_Fixed x, PF_Fixed y) {
  if (index <= 0 || index >= num_params() || params_[index].type != PF_Param_POINT) return false;
  ParamState& v = state_->values[std::size_t(index)];
  v.set = true;
  v.value = params_[index].def;
  v.value.u.td.x_value = x;
  v.value.u.td.y_value = y;
  return true;
}

bool EffectInstance::set_popup(int index, A_long value) {
  if (index <= 0 || index >= num_params() || params_[index].type != PF_Param_POPUP) return false;
  ParamState& v = state_->values[std::size_t(index)];
  v.set = true;
  v.value = params_[index].def;
  v.value.u.pd.value = value;
  return true;
}

bool EffectInstance::reset_param(int index) {
  if (index <= 0 || index >= num_params()) return false;
  // A fresh state has no set value, so param_value goes back to the default, which for a point
  // follows the layer size again.
  state_->values[std::size_t(index)] = ParamState{};
  return true;
}

// Builds the record the effect sees, both in a command's parameter list and from checkout_param. A
// set value wins over the default, and an index out of range gives a zeroed record. The layer size
// matters only for points still at their default.
PF_ParamDef EffectInstance::param_value(int index, int layer_width, int layer_height) const {
  PF_ParamDef p{};
  if (index < 0 || index >= num_params()) return p;
  if (index == 0) {
    p.param_type = PF_Param_LAYER;
    // Copies the world's description, not its pixels.
    if (state_->layer != nullptr) p.u.ld = *state_->layer;
    return p;
  }
  const ParamState& v = state_->values[std::size_t(index)];
  if (v.set) return v.value;
  p = params_[index].def;
  if (p.param_type == PF_Param_POINT) {
    // As the host does when the effect is applied to a layer: the default percentages become
    // layer pixels.
    p.u.td.x_value = percent_of(p.u.td.x_dephault, layer_width);
    p.u.td.y_value = percent_of(p.u.td.y_dephault, layer_height);
  }
  return p;
}

// ---- commands --------------------------------------------------------------------------------

CommandResult EffectInstance::send(PF_Cmd cmd, void* extra, const World* layer, PF_LayerDef* output,
                                   const PF_OutData* out_data) {
  // Runs one command from start to end: refresh the faults, build the parameter list and in_data,
  // call the entry point, then collect message and accounting. With a null layer the one already
  // in the state is used, which is how render_frame shares one layer among its commands.
  State& s = *state_;
  s.refresh_faults();
  CommandResult result;
  // The effect may leave fields untouched, so the caller can preset answers here; frame setup
  // relies on this for its output size.
  PF_OutData out = out_data != nullptr ? *out_data : PF_OutData{};

  // The layer of this command (render_frame sets it for the frame's commands).
  const PF_EffectWorld* saved_layer = s.layer;
  // Kept so that a layer passed for one command is put back at the end. The entry point's
  // exceptions are caught below, so they cannot skip that step.
  const int saved_w = s.layer_width, saved_h = s.layer_height;
  if (layer != nullptr) {
    s.layer = layer->get();
    s.layer_width = layer->width();
    s.layer_height = layer->height();
  }
  // Sized once and never grown, because list holds pointers into defs. These are copies: what the
  // effect writes into its parameters does not reach the stored values.
  std::vector<PF_ParamDef> defs(params_.size());
  std::vector<PF_ParamDef*> list(params_.size());
  for (std::size_t i = 0; i < params_.size(); ++i) {
    defs[i] = param_value(int(i), s.layer_width, s.layer_height);
    list[i] = &defs[i];
  }
  // A copy as well, so changes the effect makes to in_data last no longer than the command.
  PF_InData in = s.in_data;
  in.num_params = num_params();
  in.width = s.layer_width;
  in.height = s.layer_height;
  in.extent_hint = PF_Rect{0, 0, s.layer_width, s.layer_height};

  // From here the checkout and suite counts belong to this command alone.
  s.reset_counters();
  PF_Err err = PF_Err_NONE;
  {
    // The context covers just the call; the block closes it before the counters are summed.
    ContextScope scope(&s, &s.counters[0]);
    try {
      err = s.module->entry_point()(cmd, &in, &out, list.data(), output, extra);
    } catch (...) {
      // An exception becomes both a description and a non-zero err, so a caller that checks only
      // err stops too.
      result.host_error = error_of_exception();
      err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
  }
  result.err = err;
  result.out_data = out;
  // A message that fills the whole array is reported but still kept, cut at the array's size. A
  // host error from an escaped exception takes precedence over this one.
  const std::size_t len = strnlen(out.return_msg, sizeof out.return_msg);
  if (len == sizeof out.return_msg && result.host_error.empty())
    result.host_error = "return_msg is not terminated within its 256 bytes";
  result.return_msg.assign(out.return_msg, len);
  result.display_error = (out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0;
  // The host has shown the message; the record's copy is cleared for the next command.
  std::memset(out.return_msg, 0, sizeof out.return_msg);

  // Read after the entry point has returned; what is still checked out now was left open by this
  // command.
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

// Sends global setup and compares what the effect wrote with the module's property list. A
// mismatch sets host_error but leaves err alone, so callers must look at both.
CommandResult EffectInstance::global_setup() {
  CommandResult r = send(PF_Cmd_GLOBAL_SETUP);
  if (r.err != PF_Err_NONE || !r.host_error.empty()) return r;
  const PropertyList& list = state_->module->property_list();
  const auto hex = [](std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", unsigned(v));
    return std::string(b);
  };
  // Reports the first difference only, since a later one finds host_error already filled. Values
  // are printed in hex, 1024 as 0x400.
  const auto check = [&](const char* field, std::uint32_t got, const char* prop,
                         std::uint32_t want) {
    if (got != want && r.host_error.empty())
      r.host_error = std::string("global setup wrote ") + field + " " + hex(got) +
                     ", but the property list's " + prop + " is " + hex(want);
  };
  check("my_version", r.out_data.my_version, "eVER", list.version);
  // Compared as unsigned, so a flag in the top bit neither upsets the comparison nor prints as a
  // negative number.
  check("out_flags", std::uint32_t(r.out_data.out_flags), "eGLO", list.global_outflags);
  check("out_flags2", std::uint32_t(r.out_data.out_flags2), "eGL2", list.global_outflags2);
  return r;
}

// Drops the parameters of an earlier setup and the values set for them, keeping just the layer, so
// that a second setup starts its numbering at 1 again.
CommandResult EffectInstance::params_setup() {
  params_.resize(1);
  state_->values.resize(1);
  CommandResult r = send(PF_Cmd_PARAMS_SETUP);
  // num_params counts the input layer: an effect that adds three parameters has to report 4.
  if (r.err == PF_Err_NONE && r.host_error.empty() && r.out_data.num_params != num_params())
    r.host_error = "parameter setup wrote num_params " + std::to_string(r.out_data.num_params) +
                   ", but " + std::to_string(num_params()) +
                   " parameters are known (the input layer and " +
                   std::to_string(num_params() - 1) + " added)";
  return r;
}

// Parameter setup follows only a good global setup; otherwise the first result is returned, with
// its error.
CommandResult EffectInstance::setup() {
  CommandResult r = global_setup();
  if (!r.ok()) return r;
  return params_setup();
}

CommandResult EffectInstance::global_setdown() {
  return send(PF_Cmd_GLOBAL_SETDOWN);
}
CommandResult EffectInstance::about() {
  return send(PF_Cmd_ABOUT);
}

// ---- thread scopes ---------------------------------------------------------------------------

// The scope's counters come first, so that the context pointing at them ends before they do.
struct EffectInstance::ThreadScope::Impl {
  std::vector<SuiteCounters> counters = std::vector<SuiteCounters>(1);
  std::unique_ptr<ContextScope> scope;
};

EffectInstance::ThreadScope::ThreadScope(EffectInstance& instance) : impl_(new Impl) {
  // These counters belong to the scope and not to the state, so what is acquired under it stays
  // out of the results of send and is read through accounting. The vector keeps its size, which
  // keeps the context's pointer valid.
  impl_->counters[0].clear();
  impl_->scope.reset(new ContextScope(instance.state_.get(), &impl_->counters[0]));
}

EffectInstance::ThreadScope::~ThreadScope() = default;

// Lists every suite slot, also those with zero counts, and can be asked while the scope is still
// open. Only suites are covered, not checkouts or handles.
Accounting EffectInstance::ThreadScope::accounting() const {
  Accounting a;
  const SuiteCounters& c = impl_->counters[0];
  for (int slot = 0; slot < kSlotCount; ++slot)
    a.suites.push_back(SuiteBalance{kSuiteNames[slot].name, kSuiteNames[slot].version,
                                    c.acquired[slot], c.released[slot]});
  finish_accounting(&a);
  return a;
}

// ---- rendering -------------------------------------------------------------------------------

namespace {

// Prepares one entry per output pixel and connects the buffers to the state; in the other sampler
// modes it does nothing. The state keeps a bare pointer to rec, so stop_recording must run before
// rec is moved or destroyed.
void start_recording(EffectInstance::State& s, const World& out, RecordedPositions* rec,
                     const RenderOptions& options) {
  if (options.sampler != SamplerMode::kRecording) return;
  rec->width = out.width();
  rec->height = out.height();
  const std::size_t n = std::size_t(out.width()) * std::size_t(out.height());
  rec->x.assign(n, 0);
  rec->y.assign(n, 0);
  // Zero marks a pixel as never sampled, which sets it apart from one sampled at position 0, 0.
  rec->sampled.assign(n, 0);
  s.recording = rec;
  s.recording_world = out.get();
}

void stop_recording(EffectInstance::State& s) {
  s.recording = nullptr;
  s.recording_world = nullptr;
}

// Folds a command into the frame. The first error and first host error are kept, but the last
// message wins: if the render fails and frame setdown then succeeds, the frame still carries the
// render's error.
void take_command(FrameResult* frame, const CommandResult& r) {
  if (frame->err == PF_Err_NONE) frame->err = r.err;
  if (!r.return_msg.empty()) {
    frame->return_msg = r.return_msg;
    frame->display_error = r.display_error;
  }
  if (frame->host_error.empty()) frame->host_error = r.host_error;
  Accounting a = r.accounting;
  merge(&frame->accounting, a);
}

}  // namespace

// Renders one frame by either path. The smart path sends pre-render and smart render, the plain
// one frame setup, render and frame setdown. Layer, size, thread count and checkout ids are put
// into the state first, serve all these commands, and are cleared at the end.
FrameResult EffectInstance::render_frame(const World& layer_in, Depth depth, RenderPath path,
                                         const RenderOptions& options) {
  State& s = *state_;
  FrameResult frame;

  // Refused before the state is touched, so this early return has nothing to undo.
  if (path == RenderPath::kPlain && depth != Depth::k8) {
    frame.err = PF_Err_BAD_CALLBACK_PARAM;
    frame.host_error = std::string("the plain path renders at 8 bits only, not at ") +
                       depth_name(depth) + (depth == Depth::kFloat ? "" : " bits");
    return frame;
  }
  s.frame_threads = options.threads > 0 ? options.threads : s.threads;
  // The layer at the frame's depth; converted only when it has another.
  World converted;
  // The state will point into this world, so converted is declared at function level and lives
  // until the frame is done.
  const World* layer = &layer_in;
  if (layer_in.depth() != depth) {
    converted = layer_in.converted(depth);
    layer = &converted;
  }
  s.layer = layer->get();
  s.layer_width = layer->width();
  s.layer_height = layer->height();
  s.checkout_ids.clear();
  RecordedPositions positions;

  // The frame's output world: the caller's when it fits, else a new one.
  World* out = &frame.output;
  // A caller's world that differs in size or depth is passed over without an error, and the frame
  // gets its own. When the caller's world is used, frame.output is left as it was.
  const auto use_output = [&](int w, int h, Depth d) {
    if (options.into != nullptr && options.into->width() == w && options.into->height() == h &&
        options.into->depth() == d) {
      out = options.into;
    } else {
      frame.output = World(w, h, d);
      out = &frame.output;
    }
  };
  if (path == RenderPath::kSmart) {
    use_output(layer->width(), layer->height(), depth);
    PF_PreRenderInput pre_in{};
    // The whole layer is requested, and the output made above has the same size.
    pre_in.output_request.rect = PF_LRect{0, 0, layer->width(), layer->height()};
    pre_in.output_request.channel_mask = 0xF;  // alpha, red, green, blue
    pre_in.bitdepth = depth == Depth::k8 ? 8 : depth == Depth::k16 ? 16 : 32;
    PF_PreRenderOutput pre_out{};
    PF_PreRenderCallbacks pre_cb{checkout_layer};
    PF_PreRenderExtra pre_extra{&pre_in, &pre_out, &pre_cb};
    take_command(&frame, send(PF_Cmd_SMART_PRE_RENDER, &pre_extra));

    // A host error alone also stops the frame here; the disposal below runs in either case.
    if (frame.err == PF_Err_NONE && frame.host_error.empty()) {
      PF_SmartRenderInput render_in{};
      render_in.output_request = pre_in.output_request;
      render_in.bitdepth = pre_in.bitdepth;
      render_in.pre_render_data = pre_out.pre_render_data;
      PF_SmartRenderCallbacks render_cb{checkout_layer_pixels, checkin_layer_pixels,
                                        checkout_output};
      PF_SmartRenderExtra render_extra{&render_in, &render_cb};
      // Reachable for the effect only during this command. Since send lets no exception of the
      // entry point out, the recording and this pointer are always taken back.
      s.smart_output = out->get();
      start_recording(s, *out, &positions, options);
      take_command(&frame, send(PF_Cmd_SMART_RENDER, &render_extra));
      stop_recording(s);
      s.smart_output = nullptr;
    }

    // The pre-render data is the host's now: disposed of right after the render, or when no
    // render follows.
    if (pre_out.pre_render_data != nullptr) {
      if (pre_out.delete_pre_render_data_func != nullptr) {
        // Counted like a command: what the disposal function acquires it must release.
        s.reset_counters();
        {
          ContextScope scope(&s, &s.counters[0]);
          try {
            pre_out.delete_pre_render_data_func(pre_out.pre_render_data);
          } catch (...) {
            if (frame.host_error.empty())
              frame.host_error = "the pre-render data's disposal function threw";
          }
        }
        // Holds the suite counts of the disposal call only. Its live_handles was never read from
        // the state, which is one reason the frame's figure is read again at the end.
        Accounting disposal;
        s.counters_into(&disposal);
        merge(&frame.accounting, disposal);
      } else {
        dispose_handle_if_live(static_cast<PF_Handle>(pre_out.pre_render_data));
        // Counted as leaked although the host cleans up, because the effect gave no way to dispose
        // of its data.
        frame.accounting.leaked_pre_render_data += 1;
      }
    }
  } else {
    PF_OutData setup_out{};
    // Preset to the layer's size, so an effect that does not change its output size need not write
    // one.
    setup_out.width = layer->width();
    setup_out.height = layer->height();
    CommandResult setup = send(PF_Cmd_FRAME_SETUP, nullptr, nullptr, nullptr, &setup_out);
    take_command(&frame, setup);
    if (frame.err == PF_Err_NONE && frame.host_error.empty()) {
      const A_long w = setup.out_data.width, h = setup.out_data.height;
      // A size of zero passes this test; only negative ones are refused.
      if (w < 0 || h < 0) {
        frame.host_error = "frame setup asked for an output of negative size";
        frame.err = PF_Err_BAD_CALLBACK_PARAM;
      } else {
        use_output(w, h, Depth::k8);
        frame.origin = setup.out_data.origin;
        // The origin is given to the effect twice, in the output world and in in_data. An effect
        // that grows a 100x50 layer by 10 pixels on each side answers 120x70 with origin 10, 10,
        // the place of the layer's corner in the output.
        out->get()->origin_x = frame.origin.h;
        out->get()->origin_y = frame.origin.v;
        const A_long saved_x = s.in_data.output_origin_x, saved_y = s.in_data.output_origin_y;
        s.in_data.output_origin_x = frame.origin.h;
        s.in_data.output_origin_y = frame.origin.v;
        start_recording(s, *out, &positions, options);
        take_command(&frame, send(PF_Cmd_RENDER, nullptr, nullptr, out->get()));
        stop_recording(s);
        // Put back before frame setdown, so the origin in in_data applies to the render command
        // alone.
        s.in_data.output_origin_x = saved_x;
        s.in_data.output_origin_y = saved_y;
        // Sent even when the render failed, because the frame setup it pairs with succeeded.
        take_command(&frame, send(PF_Cmd_FRAME_SETDOWN));
      }
    }
  }
  // Read after the last command and any disposal, so handles freed by the disposal no longer
  // count.
  frame.accounting.live_handles = s.live_handles.load();
  finish_accounting(&frame.accounting);
  if (options.sampler == SamplerMode::kRecording) frame.positions = std::move(positions);
  // The layer may be the local converted copy, which ends with this function, so no pointer to it
  // may stay in the state.
  s.layer = nullptr;
  s.layer_width = s.layer_height = 0;
  s.checkout_ids.clear();
  // Zero ends this frame's thread count; the instance's own setting in threads was never changed.
  s.frame_threads = 0;
  return frame;
}

// ---- samplers and the recorded warp ----------------------------------------------------------

void subpixel_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, PF_Pixel8* dst) {
  // These overloads call the same sampler functions as warp_row, so a single sample and a warped
  // pixel are computed alike.
  sampler::subpixel(src, x, y, dst);
}
void subpixel_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, PF_Pixel16* dst) {
  sampler::subpixel(src, x, y, dst);
}
void subpixel_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, PF_PixelFloat* dst) {
  sampler::subpixel(src, x, y, dst);
}
void nn_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, PF_Pixel8* dst) {
  sampler::nearest(src, x, y, dst);
}
void nn_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, PF_Pixel16* dst) {
  sampler::nearest(src, x, y, dst);
}
void nn_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, PF_PixelFloat* dst) {
  sampler::nearest(src, x, y, dst);
}

PackedPositions::PackedPositions(const RecordedPositions& recorded)
    : width_(recorded.width), height_(recorded.height) {
  // Widened before multiplying: 50000 by 50000 pixels would overflow an int. The arrays are then
  // checked once, so the loop can read them without further tests.
  const std::size_t n = std::size_t(width_) * std::size_t(height_);
  if (recorded.x.size() < n || recorded.y.size() < n || recorded.sampled.size() < n)
    throw std::invalid_argument("recorded positions shorter than their size");
  // Puts x and y side by side and folds the sampled flag into them as kNowhere. The warp then
  // reads one array and needs no branch per pixel, leaving that position to the sampler.
  positions_.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    positions_[i] = recorded.sampled[i] != 0 ? Position{recorded.x[i], recorded.y[i]}
                                             : Position{kNowhere, kNowhere};
}

namespace {

// One output row from packed positions. flatten: the sampler is inlined here (as a call per pixel
// it costs as much as the arithmetic), with the source's fields in registers for the whole row.
//
// Float pixels are 16 bytes, so an aligned row is written with streaming stores: the output is far
// larger than the caches and nobody reads it before the next frame, and a plain store would first
// read every line of it from memory (a third of the warp's memory traffic).
template <class P>
[[gnu::flatten]] void warp_row(const PF_EffectWorld& src, const PackedPositions::Position* pos,
                               P* out, int width) {
  // A local copy, which the pixels written through out cannot be assumed to change, so its fields
  // need no reloading after each store.
  const PF_EffectWorld s = src;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<P, PF_PixelFloat>) {
    // The streaming store requires a 16-byte aligned address. Each pixel is 16 bytes, so testing
    // the start of the row covers the rest; an unaligned row takes the plain loop below.
    if ((reinterpret_cast<std::uintptr_t>(out) & 15) == 0) {
      for (int x = 0; x < width; ++x) {
        P p;
        // Sampled into a local first, so that the output gets a single store of the whole pixel.
        // The local has no promised alignment, hence the unaligned load.
        sampler::subpixel(s, pos[x].x, pos[x].y, &p);
        _mm_stream_ps(reinterpret_cast<float*>(out + x),
                      _mm_loadu_ps(reinterpret_cast<const float*>(&p)));
      }
      // Streaming stores are weakly ordered. The fence completes them before the row counts as
      // done and another thread may read it.
      _mm_sfence();
      return;
    }
  }
#endif
  for (int x = 0; x < width; ++x)
    sampler::subpixel(s, pos[x].x, pos[x].y, out + x);
}

// One output row from the recorded vectors; a pixel never sampled is made transparent.
template <class P>
[[gnu::flatten]] void warp_row(const PF_EffectWorld& src, const RecordedPositions& pos, int y,
                               P* out) {
  const PF_EffectWorld s = src;
  // A row's entries lie next to each other, so one offset serves all three arrays.
  const std::size_t base = pos.index(0, y);
  const PF_Fixed* px = pos.x.data() + base;
  const PF_Fixed* py = pos.y.data() + base;
  const std::uint8_t* sampled = pos.sampled.data() + base;
  for (int x = 0; x < pos.width; ++x) {
    if (sampled[x] != 0)
      sampler::subpixel(s, px[x], py[x], out + x);
    else
      out[x] = P{};
  }
}

// Spreads the output rows over the threads. Each call writes its own row and only reads the source
// and the positions, so rows need no locking and may finish in any order.
template <class P>
void warp_typed(const PF_EffectWorld& src, const PackedPositions& pos, World* out, int threads,
                ThreadPool* pool) {
  run_rows(
      nullptr, resolve_threads(threads), 0, pos.height(),
      [&](int y, const std::atomic<int>&) -> PF_Err {
        warp_row(src, pos.row(y), out->row<P>(y), pos.width());
        return PF_Err_NONE;
      },
      pool);
}

template <class P>
void warp_typed(const PF_EffectWorld& src, const RecordedPositions& pos, World* out, int threads,
                ThreadPool* pool) {
  run_rows(
      nullptr, resolve_threads(threads), 0, pos.height,
      [&](int y, const std::atomic<int>&) -> PF_Err {
        warp_row(src, pos, y, out->row<P>(y));
        return PF_Err_NONE;
      },
      pool);
}

// The pool of the recorded warps, kept so that a shot does not start its threads every frame. It
// serves one warp at a time; a warp that finds it busy uses a pool of its own.
std::mutex warp_pool_mutex;
// Built on the first use and kept until the program ends. The caller must hold warp_pool_mutex.
ThreadPool& warp_pool() {
  static ThreadPool pool;
  return pool;
}

template <class Positions>
void warp_into(const PF_EffectWorld& src, Depth depth, const Positions& positions, World* into,
               int threads) {
  // Tries the lock without waiting, so two warps at once do not queue. The lock is held until the
  // function returns, which is after the last row.
  std::unique_lock<std::mutex> lock(warp_pool_mutex, std::try_to_lock);
  ThreadPool* pool = lock.owns_lock() ? &warp_pool() : nullptr;
  // Turns the depth into a pixel type. Source and output must both have this depth, since the rows
  // are addressed by that type.
  switch (depth) {
    case Depth::k8:
      warp_typed<PF_Pixel8>(src, positions, into, threads, pool);
      break;
    case Depth::k16:
      warp_typed<PF_Pixel16>(src, positions, into, threads, pool);
      break;
    case Depth::kFloat:
      warp_typed<PF_PixelFloat>(src, positions, into, threads, pool);
      break;
  }
}

}  // namespace

// The output takes its size from the positions and its depth from the source, so src need not have
// the size of the frame that was recorded. Short arrays throw before the output is created.
World warp_with_positions(const World& src, const RecordedPositions& positions, int threads) {
  const std::size_t n = std::size_t(positions.width) * std::size_t(positions.height);
  if (positions.x.size() < n || positions.y.size() < n || positions.sampled.size() < n)
    throw std::invalid_argument("recorded positions shorter than their size");
  World out(positions.width, positions.height, src.depth());
  warp_into(*src.get(), src.depth(), positions, &out, threads);
  return out;
}

// Writes into a world the caller already has, so a sequence of frames can reuse one. A wrong
// output throws before any pixel is written. The depth of src cannot be told from its type here,
// so the caller must pass the right one.
void warp_with_positions(const PF_EffectWorld& src, Depth depth, const PackedPositions& positions,
                         World* into, int threads) {
  if (into == nullptr || into->width() != positions.width() ||
      into->height() != positions.height() || into->depth() != depth)
    throw std::invalid_argument("the warp's output world has not the positions' size and depth");
  warp_into(src, depth, positions, into, threads);
}

}  // namespace ldw_host
