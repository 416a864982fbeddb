// An effect instance: the module's commands in the host's order, its parameters, and frames
// rendered through it.
//
//   - global_setup checks my_version, out_flags and out_flags2 against the property list's eVER,
//     eGLO and eGL2; params_setup records every parameter the effect adds; the caller then sets
//     parameter values.
//   - render_frame renders one frame of a layer at a chosen depth (host/frame_render.h).
//   - Every command is followed by accounting (host/accounting.h); a frame that leaves anything
//     is not clean.
//
// How the suite functions find their host. The basic suite's functions and the handle suite's take
// no context argument, so each instance marks the threads working for it (host/thread_scopes.h):
// the thread that sends a command (for the span of the command) and the pool's worker threads
// (for the span of an iteration). AcquireSuite / ReleaseSuite called on any other thread are
// refused. Callbacks that take an effect_ref (checkout_param, add_param, the samplers, ...) find
// the instance through it. Several instances may work at the same time on different threads.
//
// Threads: an instance is driven by one thread at a time (its commands are not reentrant); during
// an iteration the process pool runs the pixel function on `threads` threads, the calling thread
// included.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/command_result.h"
#include "host/frame_render.h"
#include "host/host_options.h"
#include "host/param_store.h"
#include "host_api/ae_effect.h"
#include "host_api/sp_basic_suite.h"
#include "pixels/image.h"

namespace ldw_host {

class Module;

class EffectInstance {
 public:
  // The module must outlive the instance.
  explicit EffectInstance(const Module& module, HostOptions options = {});
  ~EffectInstance();
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;

  // Global setup, with the check of my_version, out_flags and out_flags2 against eVER, eGLO and
  // eGL2 (a difference is a host_error).
  CommandResult global_setup();
  // Parameter setup: parameter 0 (the input layer) is the host's; the effect adds the rest.
  // num_params written by the effect must equal the parameters then known (else a host_error).
  CommandResult params_setup();
  // Both, in the host's order; stops at the first that is not ok(). Global setup is sent only when
  // the module file has not been set up yet (Module::global_setup_once); otherwise its first
  // result stands.
  CommandResult setup();
  CommandResult global_setdown();
  // Global setdown when this instance's Module is the last of its file (the module is about to be
  // unloaded), with what it left; a clean result without a command otherwise.
  CommandResult setdown_module();
  // The parameter checkouts and handles of this instance still out now: for the end of a run of
  // frames, whichever of them went through the effect.
  Accounting outstanding() const;
  CommandResult about();

  // Any command, with the instance's in_data; params[0] holds `layer` (when given) and the other
  // parameters their current values for that layer. `out_data`, when given, is the record the
  // effect receives (for tests that check what a command leaves untouched); otherwise a zeroed one.
  CommandResult send(PF_Cmd cmd, void* extra = nullptr, const ldw::pixels::Image* layer = nullptr,
                     PF_LayerDef* output = nullptr, const PF_OutData* out_data = nullptr);

  // Renders one frame of `layer`. The layer is converted to `depth` if it has another. The plain
  // path renders at 8 bits only; another depth there is a host_error.
  FrameResult render_frame(const ldw::pixels::Image& layer, ldw::pixels::Depth depth,
                           RenderPath path, const RenderOptions& options = {});

  // Parameters: index 0 is the input layer, then every definition add_param recorded.
  const std::vector<ParamInfo>& params() const;
  int num_params() const;
  // The index of the parameter of that name, -1 if none.
  int find_param(const std::string& name) const;

  // Parameter values. False when the index does not exist or has another type.
  bool set_slider(int index, PF_Fixed value);
  // Layer pixels, 16.16. A point that was never set takes its default percentages of the layer's
  // size: x = x_dephault / 100 x width (likewise y), rounded to the nearest 1/65536.
  bool set_point(int index, PF_Fixed x, PF_Fixed y);
  bool set_popup(int index, A_long value);
  // Back to the registered default.
  bool reset_param(int index);
  // The record checkout_param fills for this parameter on a layer of that size.
  PF_ParamDef param_value(int index, int layer_width, int layer_height) const;

  // Faults and threads may be changed between commands.
  Faults& faults();
  void set_threads(int threads);
  int threads() const;

  // The instance's input record (effect_ref, pica_basicP, utils, times, ...), for tests.
  const PF_InData& in_data() const;
  // The basic suite this host serves (whatever the faults).
  static const SPBasicSuite* basic_suite();

  // Marks the calling thread as working for this instance while it exists, as during one of its
  // commands: the suites of basic_suite() are then served and counted on it (in the scope's own
  // counters). For benchmarks and tools that call suite functions directly; commands need none.
  class ThreadScope {
   public:
    explicit ThreadScope(EffectInstance& instance);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;
    // Acquisitions and releases on this thread since the scope began.
    Accounting accounting() const;

   private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };

  struct State;  // host/instance_state.h

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ldw_host
