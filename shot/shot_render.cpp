// A shot: the request checked and parsed, then read -> render (or replay recorded positions) ->
// write for every frame, with the next frame read and the previous one written while a frame
// renders.
#include <climits>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "shot/effect_runner.h"
#include "shot/file_identity.h"
#include "shot/file_types.h"
#include "shot/frame_sequence.h"
#include "shot/guarded.h"
#include "pixels/thread_pool.h"
#include "shot/image_io.h"
#include "shot/memory_budget.h"
#include "shot/overscan.h"
#include "shot/shot.h"

namespace ldw {

struct shot_plan::parsed {
  shot_request request;
  frame_pattern in;
  frame_pattern out;
  std::vector<int> frames = {0};
  std::optional<overscan> pad;
};

const shot_request& shot_plan::request() const {
  return parsed_->request;
}
bool shot_plan::sequence() const {
  return parsed_->in.has_frame_field();
}
const std::vector<int>& shot_plan::frames() const {
  return parsed_->frames;
}
std::string shot_plan::input_path(int frame) const {
  return parsed_->in.path_for(frame);
}
std::string shot_plan::output_path(int frame) const {
  return parsed_->out.path_for(frame);
}

result<shot_plan> plan_shot(const shot_request& request) {
  return guarded([&]() -> result<shot_plan> {
    auto p = std::make_shared<shot_plan::parsed>();
    p->request = request;
    result<frame_pattern> in = frame_pattern::parse(request.input);
    if (!in) return error{in.message()};
    result<frame_pattern> out = frame_pattern::parse(request.output);
    if (!out) return error{out.message()};
    p->in = *in;
    p->out = *out;
    if (in->has_frame_field() != out->has_frame_field())
      return error{in->has_frame_field()
                       ? "the input is a sequence, so the output needs a frame field too, e.g. "
                         "out.%04d.exr"
                       : "the output has a frame field but the input does not"};
    if (in->has_frame_field() && request.frames.empty())
      return error{"the input is a sequence: say which frames with --frames, e.g. 1001-1100"};
    if (!in->has_frame_field() && !request.frames.empty())
      return error{"--frames needs a sequence pattern such as plate.%04d.exr or plate.####.exr"};
    if (in->has_frame_field()) {
      result<std::vector<int>> list = parse_frame_list(request.frames);
      if (!list) return error{list.message()};
      p->frames = *list;
    }
    if (!request.overscan.empty()) {
      result<overscan> parsed = parse_overscan(request.overscan);
      if (!parsed) return error{parsed.message()};
      p->pad = *parsed;
    }
    return shot_plan(std::move(p));
  });
}

namespace {

// One shot's run: what stays the same from frame to frame, and the frame written behind.
class shot_run {
 public:
  shot_run(effect& fx, const shot_plan::parsed& plan, const shot_callbacks& callbacks)
      : effect_(fx.session()),
        plan_(plan),
        callbacks_(callbacks),
        renderer_(effect_, plan.request.path, !plan.request.per_frame && plan.frames.size() > 1),
        data_type_(oiio_type_of(plan.request.data_type)) {
    if (plan.request.depth) depth_ = pixel_depth_of(*plan.request.depth);
  }

  // A write still running when the run ends early (an exception) is waited for: no file of the
  // shot is written after render_shot has returned.
  ~shot_run() {
    if (writing_ && writing_->done.valid()) writing_->done.wait();
  }
  shot_run(const shot_run&) = delete;
  shot_run& operator=(const shot_run&) = delete;

  status run(const brax::lens_settings& lens) {
    // With overscan the field of view is the plate's place in the larger layer; a rectangle the
    // user gave is in plate pixels and moves with the plate.
    fov_min_ = lens.fov_min;
    fov_max_ = lens.fov_max;
    const std::vector<int>& frames = plan_.frames;
    std::future<result<loaded_image>> next = read_ahead(0);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const int frame = frames[i];
      if (callbacks_.cancel && callbacks_.cancel()) {
        next.wait();
        return stop(frame_message(frame, "cancelled"));
      }
      result<loaded_image> plate = next.get();
      if (i + 1 < frames.size()) next = read_ahead(i + 1);
      status s = render_frame(frame, plate);
      if (!s) {
        if (next.valid()) next.wait();
        return s;
      }
    }
    if (std::optional<std::string> e = finish_write()) return error{*e};
    // Frames replayed from recorded positions never reach the effect: what it holds at the end
    // is accounted for the whole shot.
    if (std::string left = effect_.outstanding(); !left.empty() && !warned_accounting_)
      warn("at the end of the shot the effect still holds " + left);
    return {};
  }

 private:
  using write_job = std::pair<effect_session::frame, image_source>;
  struct pending_write {
    std::future<status> done;
    int frame = 0;
    std::string path;
    std::shared_ptr<write_job> job;
  };

  std::string frame_message(int frame, const std::string& message) const {
    return plan_.in.has_frame_field() ? "frame " + std::to_string(frame) + ": " + message : message;
  }

  void warn(const std::string& message) {
    if (callbacks_.warning) callbacks_.warning(message);
  }

  // Frames are read and written on the process's pool, beside the render.
  std::future<result<loaded_image>> read_ahead(std::size_t i) {
    const std::string path = plan_.in.path_for(plan_.frames[i]);
    const std::optional<pixels::Depth> depth = depth_;
    const std::size_t memory = memory_;
    // With overscan the plate is read into the middle of its larger layer.
    border_for border;
    if (plan_.pad)
      border = [o = *plan_.pad](int width, int height) { return padding_for(o, width, height); };
    return pixels::process_pool().submit(
        [path, depth, memory, border] { return read_image(path, depth, memory, border); });
  }

  // Waits for the frame being written; its error, if it failed. A written frame's output world is
  // handed back to the renderer for a later frame.
  std::optional<std::string> finish_write() {
    if (!writing_) return std::nullopt;
    status s = writing_->done.get();
    pending_write w = std::move(*writing_);
    writing_.reset();
    spare_ = std::move(w.job->first.output);
    if (!s) return frame_message(w.frame, s.message());
    if (callbacks_.frame_written) callbacks_.frame_written(w.frame, w.path);
    return std::nullopt;
  }

  // Ends the shot with `message`, or with the earlier frame's write error.
  status stop(const std::string& message) {
    std::optional<std::string> earlier = finish_write();
    return error{earlier ? *earlier : message};
  }

  status render_frame(int frame, result<loaded_image>& plate) {
    auto frame_fail = [&](const std::string& message) {
      return stop(frame_message(frame, message));
    };
    if (!plate) return frame_fail(plate.message());
    if (!plate->source.dropped.empty() && !warned_dropped_) {
      std::string names;
      for (const std::string& n : plate->source.dropped)
        names += (names.empty() ? "" : ", ") + n;
      warn("channels other than colour and alpha are not written: " + names);
      warned_dropped_ = true;
    }
    const padding pad = plate->border;
    const pixels::Image* layer = &plate->world;
    const int plate_width = plate->source.spec.width, plate_height = plate->source.spec.height;
    if (plan_.pad) {
      std::int64_t dx = std::int64_t{pad.x} * 65536, dy = std::int64_t{pad.y} * 65536;
      // The settings' points came from 16.16 values: times 65536 they are those integers again.
      auto raw = [](double v) { return static_cast<std::int64_t>(v * 65536.0); };
      std::int64_t x0 = fov_min_ ? raw(fov_min_->x) + dx : dx;
      std::int64_t y0 = fov_min_ ? raw(fov_min_->y) + dy : dy;
      std::int64_t x1 = fov_max_ ? raw(fov_max_->x) + dx : dx + std::int64_t{plate_width} * 65536;
      std::int64_t y1 = fov_max_ ? raw(fov_max_->y) + dy : dy + std::int64_t{plate_height} * 65536;
      for (std::int64_t v : {x0, y0, x1, y1})
        if (v > INT32_MAX || v < INT32_MIN)
          return frame_fail("the field of view does not fit 16.16 with this overscan");
      status s =
          effect_.set_fov(std::int32_t(x0), std::int32_t(y0), std::int32_t(x1), std::int32_t(y1));
      if (!s) return frame_fail(s.message());
    }
    // Renders while the previous frame is written, into the world of the frame before that: two
    // output worlds take turns.
    result<effect_session::frame> rendered = renderer_.render(*layer, &spare_);
    if (!rendered) return frame_fail(rendered.message());
    if (!rendered->warning.empty() && !warned_accounting_) {
      warn(rendered->warning);
      warned_accounting_ = true;
    }
    if (std::optional<std::string> e = finish_write()) return error{*e};
    auto job = std::make_shared<write_job>(std::move(rendered.value()), std::move(plate->source));
    const std::string out_path = plan_.out.path_for(frame);
    const OIIO::TypeDesc data_type = data_type_;
    const std::string software = plan_.request.software;
    writing_ =
        pending_write{pixels::process_pool().submit([job, out_path, data_type, software, pad] {
                        return write_image(out_path, job->first.view(), job->second, data_type,
                                           software, -pad.x, -pad.y);
                      }),
                      frame, out_path, job};
    return {};
  }

  effect_session& effect_;
  const shot_plan::parsed& plan_;
  const shot_callbacks& callbacks_;
  shot_renderer renderer_;
  std::optional<pixels::Depth> depth_;
  OIIO::TypeDesc data_type_;
  // Up to five frames are in memory at once: the one being read ahead, the one rendering with its
  // output and the host's copies, and the output being written.
  std::size_t memory_ = physical_memory_bytes() / 8;
  std::optional<brax::layer_point> fov_min_, fov_max_;
  bool warned_dropped_ = false;
  bool warned_accounting_ = false;
  std::optional<pending_write> writing_;
  pixels::Image spare_;
};

}  // namespace

status render_shot(effect& fx, const settings& values, const shot_plan& plan,
                   const shot_callbacks& callbacks) {
  return guarded([&]() -> status {
    const shot_plan::parsed& p = plan.details();
    status apart = check_outputs_apart_from_inputs(
        p.frames, [&](int f) { return p.in.path_for(f); }, [&](int f) { return p.out.path_for(f); },
        p.in.has_frame_field());
    if (!apart) return apart;
    status configured = fx.configure(values);
    if (!configured) return configured;
    shot_run run(fx, plan.details(), callbacks);
    return run.run(values.lens());
  });
}

}  // namespace ldw
