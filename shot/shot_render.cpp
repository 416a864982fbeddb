// A shot: the request checked and parsed, then read -> render (or replay recorded positions) ->
// write for every frame, with the next frames read and earlier ones written, several at once,
// while a frame renders.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "shot/effect_runner.h"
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

using clock = std::chrono::steady_clock;

double seconds_since(clock::time_point start) {
  return std::chrono::duration<double>(clock::now() - start).count();
}

// User + system time of the whole process so far.
double process_cpu_seconds() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Frames read ahead and written behind at once. One encoder cannot keep up with the render (a 4K
// float EXR takes several times longer to compress than to warp), so several write side by side;
// two reads ahead keep a frame ready while another decodes.
constexpr std::size_t kReadsAhead = 2;
constexpr std::size_t kWritesBehind = 4;

// One shot's run: what stays the same from frame to frame, and the frames read ahead and written
// behind.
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

  // Writes and reads still running when the run ends early (an exception) are waited for: no
  // file of the shot is written after render_shot has returned.
  ~shot_run() {
    for (pending_write& w : writing_)
      if (w.done.valid()) w.done.wait();
    for (pending_read& r : reading_)
      if (r.done.valid()) r.done.wait();
    if (callbacks_.stats != nullptr) fill_stats(*callbacks_.stats);
  }
  shot_run(const shot_run&) = delete;
  shot_run& operator=(const shot_run&) = delete;

  status run(const brax::lens_settings& lens) {
    // With overscan the field of view is the plate's place in the larger layer; a rectangle the
    // user gave is in plate pixels and moves with the plate.
    fov_min_ = lens.fov_min;
    fov_max_ = lens.fov_max;
    const std::vector<int>& frames = plan_.frames;
    std::size_t next_read = 0;
    auto top_up_reads = [&] {
      while (next_read < frames.size() && reading_.size() < kReadsAhead)
        reading_.push_back(read_ahead(next_read++));
    };
    top_up_reads();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const int frame = frames[i];
      if (callbacks_.cancel && callbacks_.cancel()) return stop(frame_message(frame, "cancelled"));
      const clock::time_point wait_start = clock::now();
      pending_read read = std::move(reading_.front());
      reading_.pop_front();
      result<loaded_image> plate = read.done.get();
      waiting_ += seconds_since(wait_start);
      read_seconds_ += *read.seconds;
      top_up_reads();
      status s = render_frame(frame, plate);
      if (!s) return s;
      if (plate) free_inputs_.push_back(std::move(plate->world));
    }
    while (!writing_.empty())
      if (std::optional<std::string> e = finish_write()) return fail_after_writes(*e);
    return {};
  }

 private:
  using write_job = std::pair<effect_session::frame, image_source>;
  struct pending_write {
    std::future<status> done;
    int frame = 0;
    std::string path;
    std::shared_ptr<write_job> job;
    std::shared_ptr<double> seconds;  // the write's own time, set by the writer
  };
  struct pending_read {
    std::future<result<loaded_image>> done;
    std::shared_ptr<double> seconds;
  };

  std::string frame_message(int frame, const std::string& message) const {
    return plan_.in.has_frame_field() ? "frame " + std::to_string(frame) + ": " + message : message;
  }

  void warn(const std::string& message) {
    if (callbacks_.warning) callbacks_.warning(message);
  }

  void fill_stats(shot_stats& out) const {
    out.wall_seconds = seconds_since(start_);
    out.cpu_seconds = process_cpu_seconds() - cpu_start_;
    out.read_seconds = read_seconds_;
    out.render_seconds = render_seconds_;
    out.replay_seconds = replay_seconds_;
    out.write_seconds = write_seconds_;
    out.waiting_seconds = waiting_;
    out.rendered = rendered_;
    out.replayed = replayed_;
    out.frames_in_flight = int(max_in_flight_);
    out.frame_bytes = frame_bytes_;
  }

  // Frames are read and written on the process's pool, beside the render.
  pending_read read_ahead(std::size_t i) {
    const std::string path = plan_.in.path_for(plan_.frames[i]);
    const std::optional<pixels::Depth> depth = depth_;
    const std::size_t memory = memory_;
    // With overscan the plate is read into the middle of its larger layer.
    border_for border;
    if (plan_.pad)
      border = [o = *plan_.pad](int width, int height) { return padding_for(o, width, height); };
    auto seconds = std::make_shared<double>(0.0);
    // The world of a frame already rendered, read into again.
    auto reuse = std::make_shared<pixels::Image>();
    if (!free_inputs_.empty()) {
      *reuse = std::move(free_inputs_.back());
      free_inputs_.pop_back();
    }
    return {pixels::process_pool().submit([path, depth, memory, border, seconds, reuse] {
              const clock::time_point start = clock::now();
              result<loaded_image> r = read_image(path, depth, memory, border, reuse.get());
              *seconds = seconds_since(start);
              return r;
            }),
            seconds};
  }

  // Waits for the oldest frame being written; its error, if it failed. A written frame's output
  // world is kept for a later frame.
  std::optional<std::string> finish_write() {
    if (writing_.empty()) return std::nullopt;
    const clock::time_point wait_start = clock::now();
    status s = writing_.front().done.get();
    waiting_ += seconds_since(wait_start);
    pending_write w = std::move(writing_.front());
    writing_.pop_front();
    write_seconds_ += *w.seconds;
    spares_.push_back(std::move(w.job->first.output));
    if (!s) return frame_message(w.frame, s.message());
    if (callbacks_.frame_written) callbacks_.frame_written(w.frame, w.path);
    return std::nullopt;
  }

  // Waits for every write and read still running; the first write error in frame order.
  std::optional<std::string> drain() {
    std::optional<std::string> first;
    while (!writing_.empty()) {
      std::optional<std::string> e = finish_write();
      if (e && !first) first = e;
    }
    for (pending_read& r : reading_)
      if (r.done.valid()) r.done.wait();
    return first;
  }

  // Ends the shot with `message`, or with the error of an earlier frame's write.
  status stop(const std::string& message) {
    std::optional<std::string> earlier = drain();
    return error{earlier ? *earlier : message};
  }

  // Ends the shot with the error of a frame's write, once the frames after it are settled.
  status fail_after_writes(const std::string& message) {
    drain();
    return error{message};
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
    frame_bytes_ = std::max(frame_bytes_, layer->get()->rowbytes * std::size_t(layer->height()));
    max_in_flight_ = std::max(max_in_flight_, reading_.size() + 1 + writing_.size());
    // Renders while earlier frames are written, into the world of a frame already written.
    pixels::Image spare;
    if (!spares_.empty()) {
      spare = std::move(spares_.back());
      spares_.pop_back();
    }
    const bool replay = renderer_.replays(*layer);
    const clock::time_point render_start = clock::now();
    result<effect_session::frame> rendered = renderer_.render(*layer, &spare);
    (replay ? replay_seconds_ : render_seconds_) += seconds_since(render_start);
    ++(replay ? replayed_ : rendered_);
    if (!spare.empty()) spares_.push_back(std::move(spare));
    if (!rendered) return frame_fail(rendered.message());
    if (!rendered->warning.empty() && !warned_accounting_) {
      warn(rendered->warning);
      warned_accounting_ = true;
    }
    if (writing_.size() >= kWritesBehind)
      if (std::optional<std::string> e = finish_write()) return fail_after_writes(*e);
    auto job = std::make_shared<write_job>(std::move(rendered.value()), std::move(plate->source));
    const std::string out_path = plan_.out.path_for(frame);
    const OIIO::TypeDesc data_type = data_type_;
    const std::string software = plan_.request.software;
    auto seconds = std::make_shared<double>(0.0);
    // Frames are encoded side by side but take their names in order: a frame's file lands only
    // once the frame before it has landed, so that nothing after a failed write is written.
    auto landed = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> earlier = last_landed_;
    last_landed_ = landed->get_future().share();
    writing_.push_back(
        pending_write{pixels::process_pool().submit(
                          [job, out_path, data_type, software, pad, seconds, landed, earlier] {
                            const clock::time_point start = clock::now();
                            auto after_earlier = [&earlier]() -> status {
                              if (earlier.valid() && !earlier.get())
                                return error{"an earlier frame was not written"};
                              return {};
                            };
                            status s = error{"not written"};
                            try {
                              s = write_image(out_path, job->first.view(), job->second, data_type,
                                              software, -pad.x, -pad.y, after_earlier);
                            } catch (...) {
                              landed->set_value(false);
                              throw;
                            }
                            landed->set_value(bool(s));
                            *seconds = seconds_since(start);
                            return s;
                          }),
                      frame, out_path, job, seconds});
    return {};
  }

  effect_session& effect_;
  const shot_plan::parsed& plan_;
  const shot_callbacks& callbacks_;
  shot_renderer renderer_;
  std::optional<pixels::Depth> depth_;
  OIIO::TypeDesc data_type_;
  // Each read may take an eighth of the memory: at most kReadsAhead + 1 input frames, their
  // outputs (as many as kWritesBehind + 1, reused from frame to frame) and the host's copies of
  // the frame rendering are in memory at once.
  std::size_t memory_ = physical_memory_bytes() / 8;
  std::optional<brax::layer_point> fov_min_, fov_max_;
  bool warned_dropped_ = false;
  bool warned_accounting_ = false;
  std::deque<pending_read> reading_;
  std::deque<pending_write> writing_;
  std::shared_future<bool> last_landed_;    // of the frame written last
  std::vector<pixels::Image> spares_;       // output worlds of frames written
  std::vector<pixels::Image> free_inputs_;  // input worlds of frames rendered
  // For shot_stats.
  clock::time_point start_ = clock::now();
  double cpu_start_ = process_cpu_seconds();
  double read_seconds_ = 0, render_seconds_ = 0, replay_seconds_ = 0, write_seconds_ = 0;
  double waiting_ = 0;
  int rendered_ = 0, replayed_ = 0;
  std::size_t max_in_flight_ = 0;
  std::size_t frame_bytes_ = 0;
};

}  // namespace

status render_shot(effect& fx, const settings& values, const shot_plan& plan,
                   const shot_callbacks& callbacks) {
  return guarded([&]() -> status {
    status configured = fx.configure(values);
    if (!configured) return configured;
    shot_run run(fx, plan.details(), callbacks);
    return run.run(values.lens());
  });
}

}  // namespace ldw
