// One frame through the effect, on the smart path or the plain path.
#include "host/frame_render.h"

#include <string>

#include "host/effect_instance.h"
#include "host/handle_suite.h"
#include "host/instance_callbacks.h"
#include "host/instance_state.h"
#include "host/thread_scopes.h"

namespace ldw_host {

using ldw::pixels::Depth;
using ldw::pixels::Image;

namespace {

// Sizes the three arrays to the output, one entry per pixel in row-major order, and hands them to
// the instance with that output's world. It must run after the output image is chosen. Zeroing
// `sampled` is what lets a pixel the effect never sampled be told from one sampled at (0, 0).
void start_recording(EffectInstance::State& s, const Image& out,
                     ldw::pixels::RecordedPositions* rec, const RenderOptions& options) {
  if (options.sampler != SamplerMode::kRecording) return;
  rec->width = out.width();
  rec->height = out.height();
  const std::size_t n = std::size_t(out.width()) * std::size_t(out.height());
  rec->x.assign(n, 0);
  rec->y.assign(n, 0);
  rec->sampled.assign(n, 0);
  s.set_recording(rec, out.get());
}

// The instance holds plain pointers to a local of render_frame, so they must be dropped before
// that local is moved from or destroyed.
void stop_recording(EffectInstance::State& s) {
  s.set_recording(nullptr, nullptr);
}

// Folds one command into the frame. The first error and the first host error stand, while a later
// non-empty message replaces an earlier one along with its display flag. If the render fails and
// frame setdown then returns PF_Err_NONE, the frame still reports the render's error.
void take_command(FrameResult* frame, const CommandResult& r) {
  if (frame->err == PF_Err_NONE) frame->err = r.err;
  if (!r.return_msg.empty()) {
    frame->return_msg = r.return_msg;
    frame->display_error = r.display_error;
  }
  if (frame->host_error.empty()) frame->host_error = r.host_error;
  merge_accounting(&frame->accounting, r.accounting);
  frame->module_output += r.module_output;
}

}  // namespace

FrameResult EffectInstance::render_frame(const Image& layer_in, Depth depth, RenderPath path,
                                         const RenderOptions& options) {
  State& s = *state_;
  FrameResult frame;

  // Refused before any instance state is changed, so this return needs none of the resets at the
  // end.
  if (path == RenderPath::kPlain && depth != Depth::k8) {
    frame.err = PF_Err_BAD_CALLBACK_PARAM;
    frame.host_error = std::string("the plain path renders at 8 bits only, not at ") +
                       ldw::pixels::depth_name(depth) + (depth == Depth::kFloat ? "" : " bits");
    return frame;
  }
  s.frame_threads = options.threads > 0 ? options.threads : s.threads;
  s.set_filter(options.filter);
  // The layer at the frame's depth; converted only when it has another.
  Image converted;
  const Image* layer = &layer_in;
  if (layer_in.depth() != depth) {
    converted = layer_in.converted(depth);
    layer = &converted;
  }
  s.layer = layer->get();
  s.layer_width = layer->width();
  s.layer_height = layer->height();
  s.checkout_ids.clear();
  ldw::pixels::RecordedPositions positions;

  // The frame's output image: the caller's when it fits, else a new one.
  Image* out = &frame.output;
  // An `into` that differs in width, height or depth is passed over without an error: a 100 x 50
  // image at 8 bits is not used for a 100 x 50 frame at 16.
  const auto use_output = [&](int w, int h, Depth d) {
    if (options.into != nullptr && options.into->width() == w && options.into->height() == h &&
        options.into->depth() == d) {
      out = options.into;
    } else {
      frame.output = Image(w, h, d);
      out = &frame.output;
    }
  };
  if (path == RenderPath::kSmart) {
    use_output(layer->width(), layer->height(), depth);
    PF_PreRenderInput pre_in{};
    pre_in.output_request.rect = PF_LRect{0, 0, layer->width(), layer->height()};
    pre_in.output_request.channel_mask = 0xF;  // alpha, red, green, blue
    pre_in.bitdepth = depth == Depth::k8 ? 8 : depth == Depth::k16 ? 16 : 32;
    PF_PreRenderOutput pre_out{};
    PF_PreRenderCallbacks pre_cb = pre_render_callbacks();
    PF_PreRenderExtra pre_extra{&pre_in, &pre_out, &pre_cb};
    take_command(&frame, send(PF_Cmd_SMART_PRE_RENDER, &pre_extra));

    // A failed pre-render skips the render but not the disposal below, since the effect may have
    // set its data before failing.
    if (frame.err == PF_Err_NONE && frame.host_error.empty()) {
      PF_SmartRenderInput render_in{};
      render_in.output_request = pre_in.output_request;
      render_in.bitdepth = pre_in.bitdepth;
      render_in.pre_render_data = pre_out.pre_render_data;
      PF_SmartRenderCallbacks render_cb = smart_render_callbacks();
      PF_SmartRenderExtra render_extra{&render_in, &render_cb};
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
          // This call does not go through send, so the thread is marked here for the suite
          // functions to find the instance. The inner block ends the mark before the counters are
          // read.
          ContextScope scope(&s, &s.counters[0]);
          try {
            pre_out.delete_pre_render_data_func(pre_out.pre_render_data);
          } catch (...) {
            if (frame.host_error.empty())
              frame.host_error = "the pre-render data's disposal function threw";
          }
        }
        Accounting disposal;
        s.counters_into(&disposal);
        merge_accounting(&frame.accounting, disposal);
      } else {
        // Freed before live handles are counted below, so the handle shows up as leaked pre-render
        // data and not as a live handle too.
        dispose_handle_if_live(static_cast<PF_Handle>(pre_out.pre_render_data));
        frame.accounting.leaked_pre_render_data += 1;
      }
    }
  } else {
    // Starts as the layer's size, so an effect that leaves frame setup's record alone gets an
    // output as large as the layer.
    PF_OutData setup_out{};
    setup_out.width = layer->width();
    setup_out.height = layer->height();
    CommandResult setup = send(PF_Cmd_FRAME_SETUP, nullptr, nullptr, nullptr, &setup_out);
    take_command(&frame, setup);
    if (frame.err == PF_Err_NONE && frame.host_error.empty()) {
      const A_long w = setup.out_data.width, h = setup.out_data.height;
      if (w < 0 || h < 0) {
        frame.host_error = "frame setup asked for an output of negative size";
        frame.err = PF_Err_BAD_CALLBACK_PARAM;
      } else {
        use_output(w, h, Depth::k8);
        frame.origin = setup.out_data.origin;
        out->get()->origin_x = frame.origin.h;
        out->get()->origin_y = frame.origin.v;
        // The origin is in the input record for the render alone; frame setdown gets the earlier
        // values back.
        const A_long saved_x = s.in_data.output_origin_x, saved_y = s.in_data.output_origin_y;
        s.in_data.output_origin_x = frame.origin.h;
        s.in_data.output_origin_y = frame.origin.v;
        start_recording(s, *out, &positions, options);
        take_command(&frame, send(PF_Cmd_RENDER, nullptr, nullptr, out->get()));
        stop_recording(s);
        s.in_data.output_origin_x = saved_x;
        s.in_data.output_origin_y = saved_y;
        // Sent even when the render failed, so that what frame setup allocated can be released.
        take_command(&frame, send(PF_Cmd_FRAME_SETDOWN));
      }
    }
  }
  // Assigned, not added: this is the instance's count now, so handles kept from before the frame
  // are in it too.
  frame.accounting.live_handles = s.live_handles.load();
  finish_accounting(&frame.accounting);
  if (options.sampler == SamplerMode::kRecording) frame.positions = std::move(positions);
  // The layer may be the local converted copy, so no pointer to it may outlast the call. The
  // thread count and filter go back as well, so one frame's options do not reach later commands.
  s.layer = nullptr;
  s.layer_width = s.layer_height = 0;
  s.checkout_ids.clear();
  s.frame_threads = 0;
  s.set_filter(ldw::pixels::Filter::kBilinear);
  return frame;
}

}  // namespace ldw_host
