// A shot: the request checked and parsed, then read -> render (or replay recorded positions) ->
// write for every frame, with the next frames read and earlier ones written, several at once,
// while a frame renders.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "shot/effect_runner.h"
#include "plates/file_identity.h"
#include "plates/file_types.h"
#include "plates/frame_sequence.h"
#include "base/guarded.h"
#include "base/outside_text.h"
#include "pixels/thread_pool.h"
#include "plates/image_io.h"
#include "base/memory_budget.h"
#include "base/overscan.h"
#include "lens_files/overscan_measure.h"
#include "shot/shot.h"

namespace ldw {

struct shot_plan::parsed {
  shot_request request;
  frame_pattern in;
  frame_pattern out;
  std::vector<int> frames = {0};
  std::optional<overscan> pad;
  std::optional<overscan> frame_overscan;
  std::vector<int> overscan_frames;  // --overscan auto: frames whose lenses it holds besides these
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
    // A run of @ is a frame field of a sequence only: a@2x.png alone is one file.
    const frame_pattern::at_signs at = request.frames.empty()
                                           ? frame_pattern::at_signs::letters
                                           : frame_pattern::at_signs::frame_field;
    result<frame_pattern> in = frame_pattern::parse(request.input, at);
    if (!in) return in.error();
    result<frame_pattern> out = frame_pattern::parse(request.output, at);
    if (!out) return out.error();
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
      if (!list) return list.error();
      p->frames = *list;
    }
    // The writer's options, before any work: a compression the output's format does not have
    // would otherwise be another one, or worse.
    if (status w = check_writer_options(p->out.path_for(p->frames.front()), request.compression);
        !w)
      return w.error();
    if (!request.overscan.empty()) {
      result<overscan> parsed = parse_overscan(request.overscan);
      if (!parsed) return parsed.error();
      p->pad = *parsed;
    }
    if (!request.frame_overscan.empty()) {
      result<overscan> parsed = parse_overscan(request.frame_overscan);
      if (!parsed) return prefixed("--frame-overscan: ", parsed.error());
      // The border a file was written with is a size; what `auto` measured is in its record.
      if (parsed->automatic)
        return error{
            "--frame-overscan: give the border the input was written with, N or P%; "
            "a file written with --overscan auto records it",
            error_kind::invalid_argument};
      p->frame_overscan = *parsed;
    }
    if (!request.overscan_frames.empty()) {
      if (!p->pad || !p->pad->automatic)
        return error{
            "--overscan-frames says which frames --overscan auto pads for: give it with "
            "--overscan auto",
            error_kind::usage};
      result<std::vector<int>> list = parse_frame_list(request.overscan_frames);
      if (!list) return prefixed("--overscan-frames: ", list.error());
      p->overscan_frames = *list;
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
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::size_t image_bytes(const pixels::Image& image) {
  return image.empty() ? 0 : std::size_t(image.rowbytes()) * std::size_t(image.height());
}

// Frames read ahead and written behind at most at once. Encoding a float EXR frame takes several
// times as long as warping it, and decoding one about twice as long, so several encoders and
// decoders side by side (each spread over the image library's threads as well) keep the cores
// busy while frames render one after another.
constexpr int kReadsAhead = 4;
constexpr int kWritesBehind = 8;
// Frames encoded and waiting to reach the disk and take their names in frame order, at most at
// once beside those being encoded. A frame waiting holds only its encoded file: its output world
// has gone to a later frame, so a slow flush of an earlier file does not keep the encoders idle.
constexpr int kLandingBehind = 8;
// Output worlds of written frames kept for later frames: a replayed frame takes one, and one is
// handed back per frame written.
constexpr std::size_t kSpareOutputs = 1;

// `--overscan auto`: the padding every frame's lens needs, measured once for each plate size the
// readers meet (they ask from the pool's threads). A size the lenses cannot be measured for gets
// no padding, and its error, which ends the shot at the frame that met it.
class auto_border {
 public:
  explicit auto_border(std::vector<brax::lens_settings> lenses) : lenses_(std::move(lenses)) {}

  padding operator()(int width, int height) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = measured_.find({width, height});
    if (it == measured_.end()) {
      result<padding> p = auto_padding(lenses_, width, height);
      if (!p && !error_) error_ = prefixed("--overscan auto: ", p.error());
      it = measured_.emplace(std::pair{width, height}, p ? *p : padding{}).first;
    }
    return it->second;
  }
  // The first size's error, if any size met one.
  std::optional<error> failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  const std::vector<brax::lens_settings> lenses_;
  std::mutex mutex_;  // guards measured_ and error_
  std::map<std::pair<int, int>, padding> measured_;
  std::optional<error> error_;
};

// One shot's run: what stays the same from frame to frame, and the frames read ahead and written
// behind.
class shot_run {
 public:
  shot_run(effect& fx, const shot_plan::parsed& plan, const shot_callbacks& callbacks,
           shot_stats& stats)
      : fx_(fx),
        effect_(fx.session()),
        plan_(plan),
        callbacks_(callbacks),
        stats_(stats),
        renderer_(effect_, plan.request.path, !plan.request.per_frame && plan.frames.size() > 1,
                  plan.request.filter),
        data_type_(plan.request.data_type) {
    if (plan.request.depth) depth_ = pixel_depth_of(*plan.request.depth);
    // A bound on threads leaves no room beside the render: each frame is read when it is needed
    // and written before the next is read.
    reads_ahead_ = serial() ? 1 : kReadsAhead;
    writes_behind_ = serial() ? 0 : kWritesBehind;
    landing_behind_ = serial() ? 0 : kLandingBehind;
    stats_.reads_ahead = serial() ? 0 : reads_ahead_;
    stats_.writes_behind = writes_behind_;
    stats_.landing_behind = landing_behind_;
  }

  // Writes and reads still running when the run ends early (an exception) are waited for: no
  // file of the shot is written after render_shot has returned.
  ~shot_run() {
    for (pending_write& w : writing_)
      if (w.done.valid()) w.done.wait();
    for (pending_read& r : reading_)
      if (r.done.valid()) r.done.wait();
  }
  shot_run(const shot_run&) = delete;
  shot_run& operator=(const shot_run&) = delete;

  // `values` is the settings `fx` was configured with.
  status run(const settings& values) {
    if (std::string note =
            data_type_note(plan_.out.path_for(plan_.frames.front()), plan_.request.data_type);
        !note.empty())
      warn(note);
    if (plan_.pad && plan_.pad->automatic) {
      std::vector<int> held = plan_.frames;
      held.insert(held.end(), plan_.overscan_frames.begin(), plan_.overscan_frames.end());
      auto_border_ = std::make_shared<auto_border>(lenses_of(values, held));
    }
    current_ = values.at(plan_.frames.front()).values();
    use_lens(values.at(plan_.frames.front()));
    const std::vector<int>& frames = plan_.frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const int frame = frames[i];
      // Frames written meanwhile are reported before the next is taken on.
      if (std::optional<error> e = report_finished_writes()) return fail_after_writes(*e);
      if (callbacks_.cancel && callbacks_.cancel())
        return stop(frame_error(frame, error{"cancelled", error_kind::cancelled}));
      // Side by side, the frames ahead are read while this one renders; taking turns (a bound on
      // threads), a frame is read only once the one before it is written, into its images.
      if (reading_.empty()) top_up_reads();
      result<loaded_image> plate = take_read();
      if (!serial()) top_up_reads();
      // Keyed values: a frame whose settings differ from the last frame's configures the effect
      // again and records its positions afresh. Frames with equal settings share them.
      const settings now = values.at(frame);
      if (now.values() != current_) {
        if (status c = fx_.configure(now); !c) return stop(frame_error(frame, c.error()));
        current_ = now.values();
        renderer_.forget();
        use_lens(now);
      }
      status s = render_frame(frame, plate);
      if (!s) return s;
    }
    // No frame is left to take an output world: those kept go now, and written frames' as they
    // are reported.
    all_rendered_ = true;
    spare_outputs_.clear();
    if (std::optional<error> e = drain()) return *e;
    // Frames replayed from recorded positions never reach the effect: what it holds at the end
    // is accounted for the whole shot.
    if (std::string left = effect_.outstanding(); !left.empty() && !warned_accounting_)
      warn("at the end of the shot the effect still holds " + left);
    return {};
  }

 private:
  // A rendered frame on its way to the file: the render, what the input was, the input's other
  // channels (their description; their pixels went back for reuse) with their warps.
  struct write_job {
    effect_session::frame first;
    image_source second;
    std::vector<extra_plane> planes;
    std::vector<pixels::Image> warped;
  };
  struct pending_write {
    std::future<status> done;
    // Told once the frame's images are not read any more (before `done`).
    std::shared_future<bool> encoded;
    bool encode_settled = false;  // its output world taken back
    int frame = 0;
    std::string path;
    std::shared_ptr<write_job> job;
    std::shared_ptr<double> seconds;  // the write's own time, set by the writer
  };
  struct pending_read {
    std::future<result<loaded_image>> done;
    std::shared_ptr<double> seconds;  // the read's own time, set by the reader
  };

  error frame_error(int frame, const error& e) const {
    return plan_.in.has_frame_field() ? prefixed("frame " + std::to_string(frame) + ": ", e) : e;
  }

  // With overscan the field of view is the plate's place in the larger layer; a rectangle the
  // user gave is in plate pixels and moves with the plate.
  void use_lens(const settings& now) {
    const brax::lens_settings lens = now.lens();
    lens_ = lens;
    fov_min_ = lens.fov_min;
    fov_max_ = lens.fov_max;
    // Every output carries what it was rendered with, as a lens file can take it back.
    nlohmann::json record;
    record["software"] = plan_.request.software;
    record["version"] = LDWARP_VERSION;
    record["parameters"] = nlohmann::json::parse(now.lens_json());
    lens_record_ = record;
  }

  // With overscan the record says where the frame lies in the output (whose format may keep no
  // windows): the border, the output's size, the display window and the field of view in its
  // pixels, so that a later render can find the lens's frame again.
  std::string lens_record(int frame, const loaded_image& plate, int width, int height) const {
    nlohmann::json record = lens_record_;
    if (plan_.in.has_frame_field()) record["frame"] = frame;
    if (plan_.pad) {
      record["overscan"] = {plate.border.x, plate.border.y};
      record["image"] = {width, height};  // the layer's: the output's size
      record["display_window"] = {plate.display.x, plate.display.y, plate.display_width,
                                  plate.display_height};
      const double x0 = plate.display.x + (fov_min_ ? fov_min_->x : 0.0);
      const double y0 = plate.display.y + (fov_min_ ? fov_min_->y : 0.0);
      const double x1 = plate.display.x + (fov_max_ ? fov_max_->x : plate.display_width);
      const double y1 = plate.display.y + (fov_max_ ? fov_max_->y : plate.display_height);
      record["field_of_view"] = {{"min", {x0, y0}}, {"max", {x1, y1}}};
    }
    return record.dump();
  }

  // With a bound on threads (effect_options::threads), reading, rendering and writing take turns,
  // each within the bound, instead of overlapping.
  bool serial() const { return effect_.threads() > 0; }

  void warn(const std::string& message) {
    if (callbacks_.warning) callbacks_.warning(message);
  }

  void top_up_reads() {
    while (next_read_ < plan_.frames.size() && int(reading_.size()) < reads_ahead_)
      reading_.push_back(read_ahead(next_read_++));
    // Every frame has been given to a reader: the decoded images kept for reuse are let go now,
    // while the last frames are read and written, rather than after the last write.
    if (next_read_ >= plan_.frames.size()) spare_frames_.clear();
  }

  // The oldest frame read ahead, waited for.
  result<loaded_image> take_read() {
    pending_read read = std::move(reading_.front());
    reading_.pop_front();
    const clock::time_point start = clock::now();
    result<loaded_image> plate = read.done.get();
    stats_.waiting_seconds += seconds_since(start);
    stats_.read_seconds += *read.seconds;
    return plate;
  }

  // Frames are read on the process's pool, beside the render, into the images of a frame rendered
  // already.
  pending_read read_ahead(std::size_t i) {
    const std::string path = plan_.in.path_for(plan_.frames[i]);
    const std::optional<pixels::Depth> depth = depth_;
    const std::size_t memory = memory_;
    // With overscan the plate is read into the middle of its larger layer.
    border_for border;
    if (auto_border_)
      border = [a = auto_border_](int width, int height) { return (*a)(width, height); };
    else if (plan_.pad)
      border = [o = *plan_.pad](int width, int height) { return padding_for(o, width, height); };
    const std::vector<std::string> nearest =
        plan_.request.nearest_channels ? nearest_channels_from(*plan_.request.nearest_channels)
                                       : default_nearest_channels();
    auto reuse = std::make_shared<reusable_images>();
    if (!spare_frames_.empty()) {
      *reuse = std::move(spare_frames_.back());
      spare_frames_.pop_back();
    }
    auto seconds = std::make_shared<double>(0.0);
    read_options options;
    options.skip_deep_parts = plan_.request.skip_deep_parts;
    options.frame_overscan = plan_.frame_overscan;
    auto read = [path, depth, memory, border, nearest, reuse, seconds, options] {
      const clock::time_point start = clock::now();
      result<loaded_image> r =
          read_image(path, depth, memory, border, nearest, reuse.get(), options);
      reuse->images.clear();  // what did not fit this frame
      *seconds = seconds_since(start);
      return r;
    };
    if (serial()) return {std::async(std::launch::deferred, read), seconds};
    return {pixels::process_pool().submit(read), seconds};
  }

  // An encoded frame's output world is kept for a later frame, or let go: its writer reads only
  // the encoded file from now on.
  void settle_encode(pending_write& w) {
    if (w.encode_settled) return;
    w.encode_settled = true;
    if (spare_outputs_.size() < kSpareOutputs && !all_rendered_)
      spare_outputs_.push_back(std::move(w.job->first.output));
    w.job->first.output = pixels::Image();
    w.job->warped.clear();
  }

  // Takes back the output worlds of the frames encoded meanwhile, without waiting.
  void settle_finished_encodes() {
    for (pending_write& w : writing_)
      if (!w.encode_settled &&
          w.encoded.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        settle_encode(w);
  }

  // Frames of writing_ whose output worlds are not taken back yet.
  int encoding() const {
    return int(std::count_if(writing_.begin(), writing_.end(),
                             [](const pending_write& w) { return !w.encode_settled; }));
  }

  // Waits until fewer than writes_behind_ frames are being encoded.
  void wait_for_an_encoder() {
    settle_finished_encodes();
    while (encoding() >= writes_behind_) {
      auto oldest = std::find_if(writing_.begin(), writing_.end(),
                                 [](const pending_write& w) { return !w.encode_settled; });
      const clock::time_point start = clock::now();
      oldest->encoded.wait();
      stats_.waiting_seconds += seconds_since(start);
      settle_finished_encodes();
    }
  }

  // Waits for the oldest frame being written; its error, if it failed.
  std::optional<error> finish_write() {
    if (writing_.empty()) return std::nullopt;
    const clock::time_point start = clock::now();
    status s = writing_.front().done.get();
    stats_.waiting_seconds += seconds_since(start);
    pending_write w = std::move(writing_.front());
    writing_.pop_front();
    stats_.write_seconds += *w.seconds;
    settle_encode(w);
    w.job.reset();
    if (!s) return frame_error(w.frame, s.error());
    ++stats_.written;
    if (callbacks_.frame_written) callbacks_.frame_written(w.frame, w.path);
    return std::nullopt;
  }

  // Reports the oldest writes that have finished, without waiting; the error of one that failed.
  std::optional<error> report_finished_writes() {
    while (!writing_.empty() &&
           writing_.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      if (std::optional<error> e = finish_write()) return e;
    return std::nullopt;
  }

  // Waits for every write and read still running: the frames before a failed write are reported
  // written, and the first error in frame order is the one returned.
  std::optional<error> drain() {
    std::optional<error> first;
    while (!writing_.empty()) {
      std::optional<error> e = finish_write();
      if (e && !first) first = e;
    }
    for (pending_read& r : reading_)
      if (r.done.valid()) r.done.wait();
    reading_.clear();
    return first;
  }

  // Ends the shot with `why`, or with the error of an earlier frame's write.
  status stop(const error& why) {
    std::optional<error> earlier = drain();
    return earlier ? *earlier : why;
  }

  // Ends the shot with the error of a frame's write, the earliest: the frames after it, still being
  // written, are settled first (none of them lands).
  status fail_after_writes(const error& why) {
    drain();
    return why;
  }

  // How many frames may be in flight, now that a frame's size is known: no more than half of the
  // machine's memory holds.
  void fit_to_memory(std::size_t frame_bytes) {
    if (serial() || frame_bytes == 0 || fitted_) return;
    fitted_ = true;
    // A frame held as it was read, and its output of about the same size; a frame waiting to land
    // holds its encoded file, at most about the size of its output: half as much.
    const std::size_t per_frame = 2 * frame_bytes;
    const std::size_t fit = std::max<std::size_t>(2, physical_memory_bytes() / 2 / per_frame);
    if (fit >= std::size_t(kReadsAhead + 1 + kWritesBehind + (kLandingBehind + 1) / 2)) return;
    // Short of memory, a frame's write slot is held until it has landed.
    reads_ahead_ = std::max(1, int(fit - 1) / 3);
    writes_behind_ = std::max(1, int(fit) - 1 - reads_ahead_);
    landing_behind_ = 0;
    stats_.reads_ahead = reads_ahead_;
    stats_.writes_behind = writes_behind_;
    stats_.landing_behind = landing_behind_;
  }

  status render_frame(int frame, result<loaded_image>& plate) {
    auto frame_fail = [&](const error& why) { return stop(frame_error(frame, why)); };
    if (!plate) return frame_fail(plate.error());
    if (auto_border_)
      if (std::optional<error> e = auto_border_->failure()) return frame_fail(*e);
    std::size_t in_bytes = image_bytes(plate->world);
    for (const extra_plane& plane : plate->extras)
      in_bytes += image_bytes(plane.layer);
    stats_.frame_bytes = std::max(stats_.frame_bytes, in_bytes);
    fit_to_memory(in_bytes);
    if (!plate->source.dropped.empty() && !warned_dropped_) {
      warn("deep parts are left out (--skip-deep-parts): " +
           bounded_list(plate->source.dropped, plate->source.dropped.size()));
      warned_dropped_ = true;
    }
    const pixels::Image* layer = &plate->world;
    // The lens's frame is the display window: where the layer is more (overscan, a data window
    // beyond the display window, a cropped one), the field of view is the display window's place
    // in the layer, and a rectangle the user gave is in display window pixels and moves with it.
    const int plate_width = plate->display_width, plate_height = plate->display_height;
    // A corner of the field of view left to its default is the plate's own.
    if (status s = check_lens_gives_image(lens_, plate_width, plate_height); !s)
      return frame_fail(s.error());
    if (plan_.pad || !plate->layer_is_display()) {
      status s = place_field_of_view(effect_, fov_min_, fov_max_, plate->display.x,
                                     plate->display.y, plate_width, plate_height);
      if (!s) return frame_fail(s.error());
    }
    const int in_flight = int(reading_.size() + 1 + writing_.size());
    stats_.frames_in_flight = std::max(stats_.frames_in_flight, in_flight);
    // Renders while earlier frames are written, into the output world of a frame encoded already.
    if (!serial()) settle_finished_encodes();
    pixels::Image spare;
    if (!spare_outputs_.empty()) {
      spare = std::move(spare_outputs_.back());
      spare_outputs_.pop_back();
    }
    const clock::time_point render_start = clock::now();
    const bool other_channels = !plate->extras.empty();
    // Colour stored premultiplied is warped as stored: the effect's render says where each pixel
    // samples, and every channel is mixed linearly there.
    const pixels::ReplaySampler colour_sampler = plate->source.associated
                                                     ? pixels::ReplaySampler::kLinear
                                                     : pixels::ReplaySampler::kSubpixel;
    result<effect_session::frame> rendered =
        renderer_.render(*layer, &spare, other_channels, colour_sampler);
    if (!rendered) return frame_fail(rendered.error());
    // A spare the renderer did not take (a frame through the effect) waits for a replayed one.
    if (!spare.empty()) spare_outputs_.push_back(std::move(spare));
    // Every other channel goes through the positions the colour was rendered with.
    std::vector<pixels::Image> warped;
    if (other_channels) {
      const pixels::PackedPositions& positions = renderer_.positions();
      for (const extra_plane& plane : plate->extras) {
        pixels::Image out(positions.width(), positions.height(), pixels::Depth::kFloat);
        pixels::warp_with_positions(*plane.layer.get(), pixels::Depth::kFloat, positions, &out,
                                    effect_.threads(), pixel_filter_of(plan_.request.filter),
                                    plane.nearest  ? pixels::ReplaySampler::kNearest
                                    : plane.linear ? pixels::ReplaySampler::kLinear
                                                   : pixels::ReplaySampler::kSubpixel);
        warped.push_back(std::move(out));
      }
    }
    const bool replayed = renderer_.replayed();
    (replayed ? stats_.replay_seconds : stats_.render_seconds) += seconds_since(render_start);
    ++(replayed ? stats_.replayed : stats_.rendered);
    std::size_t out_bytes = image_bytes(rendered->output);
    for (const pixels::Image& w : warped)
      out_bytes += image_bytes(w);
    stats_.output_bytes = std::max(stats_.output_bytes, out_bytes);
    // Held now: the frames read ahead, this one and the decoded images kept for reuse; the outputs
    // being encoded, this one's and the one kept.
    stats_.peak_image_bytes =
        std::max(stats_.peak_image_bytes,
                 (reading_.size() + 1 + spare_frames_.size()) * stats_.frame_bytes +
                     (std::size_t(encoding()) + 1 + spare_outputs_.size()) * stats_.output_bytes);
    // The frame's decoded images go to a later frame's read; the write needs only its description.
    reusable_images done;
    done.images.push_back(std::move(plate->world));
    for (extra_plane& plane : plate->extras)
      done.images.push_back(std::move(plane.layer));
    if (int(spare_frames_.size()) < reads_ahead_ && next_read_ < plan_.frames.size())
      spare_frames_.push_back(std::move(done));

    if (!rendered->module_output.empty() && callbacks_.module_output)
      callbacks_.module_output(frame, rendered->module_output);
    if (!rendered->warning.empty() && !warned_accounting_) {
      warn(rendered->warning);
      warned_accounting_ = true;
    }
    if (!serial()) {
      wait_for_an_encoder();
      while (int(writing_.size()) >= writes_behind_ + landing_behind_)
        if (std::optional<error> e = finish_write()) return fail_after_writes(*e);
    }
    auto job =
        std::make_shared<write_job>(write_job{std::move(rendered.value()), std::move(plate->source),
                                              std::move(plate->extras), std::move(warped)});
    const std::string out_path = plan_.out.path_for(frame);
    const file_type data_type = data_type_;
    const std::string software = plan_.request.software;
    // The output's data window is the layer: the display window stays the input's.
    const pixel_window file = job->second.data_window();  // the plate's source is the job's now
    const padding origin{plate->origin_x - file.x, plate->origin_y - file.y};
    output_extras extras;
    extras.compression = plan_.request.compression;
    extras.attributes.emplace_back("ldwarp:lens",
                                   lens_record(frame, *plate, job->first.width, job->first.height));
    // A format without windows, rendered without overscan, gets the frame alone: the lens's frame
    // is then the file's image, as a later render takes it.
    padding keep{0, 0};
    int keep_width = job->first.width, keep_height = job->first.height;
    if (!plan_.pad && !plate->layer_is_display() && !holds_windows(out_path)) {
      keep = plate->display;
      keep_width = plate->display_width;
      keep_height = plate->display_height;
    }
    const padding from{origin.x + keep.x, origin.y + keep.y};
    // Frames are encoded side by side but reach the disk and take their names in frame order: a
    // frame's bytes go to the disk once the frame before it has put all of its own there (a disk
    // that fills up fails the first frame that does not fit), and its file lands once the frame
    // before it has landed; neither happens when that one failed.
    auto on_disk = std::make_shared<std::promise<bool>>();
    auto landed = std::make_shared<std::promise<bool>>();
    auto encoded = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> encoded_future = encoded->get_future().share();
    std::shared_future<bool> earlier_on_disk = last_on_disk_, earlier_landed = last_landed_;
    last_on_disk_ = on_disk->get_future().share();
    last_landed_ = landed->get_future().share();
    auto seconds = std::make_shared<double>(0.0);
    auto write = [job, out_path, data_type, software, from, keep, keep_width, keep_height, extras,
                  on_disk, landed, encoded, earlier_on_disk, earlier_landed, seconds] {
      const clock::time_point start = clock::now();
      // Whatever happens below, the next frame learns how this one went, once; and the shot learns
      // once that the frame's images are let go, its encoding over.
      struct outcome {
        std::promise<bool>& promise;
        bool told = false;
        void tell(bool ok) {
          if (!told) promise.set_value(ok);
          told = true;
        }
        ~outcome() { tell(false); }
      } bytes{*on_disk}, land{*landed}, encode{*encoded};
      auto after = [](const std::shared_future<bool>& earlier) -> status {
        if (earlier.valid() && !earlier.get())
          return error{"an earlier frame was not written", error_kind::io_failed};
        return {};
      };
      write_turn turn;
      turn.encoded = [&] { encode.tell(true); };
      turn.before_bytes = [&] { return after(earlier_on_disk); };
      turn.bytes_done = [&](bool ok) { bytes.tell(ok); };
      turn.before_commit = [&] { return after(earlier_landed); };
      const int x = job->first.crop_x + keep.x, y = job->first.crop_y + keep.y;
      std::vector<warped_plane> planes;
      for (std::size_t k = 0; k < job->planes.size(); ++k)
        planes.push_back(
            warped_plane{&job->planes[k], job->warped[k].view(x, y, keep_width, keep_height)});
      status s =
          write_image(out_path, job->first.output.view(x, y, keep_width, keep_height), job->second,
                      data_type, software, from.x, from.y, extras, planes, &turn);
      land.tell(bool(s));
      *seconds = seconds_since(start);
      return s;
    };
    // Under a bound on threads the frame is written now, on this thread, before the next is read.
    writing_.push_back(pending_write{
        serial() ? std::async(std::launch::deferred, write) : pixels::process_pool().submit(write),
        encoded_future, false, frame, out_path, job, seconds});
    if (serial())
      if (std::optional<error> e = finish_write()) return fail_after_writes(*e);
    return {};
  }

  effect& fx_;
  effect_session& effect_;
  const shot_plan::parsed& plan_;
  param_settings current_;  // the values the effect is configured with
  nlohmann::json lens_record_;
  const shot_callbacks& callbacks_;
  shot_stats& stats_;
  shot_renderer renderer_;
  std::optional<pixels::Depth> depth_;
  file_type data_type_;
  // Each image of a frame may take an eighth of the memory; fit_to_memory() keeps the frames in
  // flight within half of it.
  std::size_t memory_ = physical_memory_bytes() / 8;
  brax::lens_settings lens_;  // of the values the effect is configured with
  std::optional<brax::layer_point> fov_min_, fov_max_;
  std::shared_ptr<auto_border> auto_border_;  // with --overscan auto
  bool warned_dropped_ = false;
  bool warned_accounting_ = false;
  int reads_ahead_ = 1;
  int writes_behind_ = 0;
  int landing_behind_ = 0;
  bool fitted_ = false;
  bool all_rendered_ = false;  // the last frame has rendered
  std::size_t next_read_ = 0;
  std::deque<pending_read> reading_;
  std::deque<pending_write> writing_;
  // Of the frame given to a writer last: whether its bytes reached the disk, and its file its name.
  std::shared_future<bool> last_on_disk_, last_landed_;
  std::vector<reusable_images> spare_frames_;  // decoded images of rendered frames
  std::vector<pixels::Image> spare_outputs_;   // output worlds of written frames
};

// Every frame of a sequence is looked for before the first is read: a farm job that would fail on
// its last frame fails at once, naming every frame that is not there.
status check_inputs_exist(const shot_plan& plan) {
  if (!plan.sequence()) return {};
  return check_frames_exist(plan.frames(), [&](int frame) { return plan.input_path(frame); });
}

}  // namespace

status render_shot(effect& fx, const settings& values, const shot_plan& plan,
                   const shot_callbacks& callbacks) {
  const clock::time_point start = clock::now();
  const double cpu_start = process_cpu_seconds();
  shot_stats own;
  shot_stats& stats = callbacks.stats != nullptr ? *callbacks.stats : own;
  stats = shot_stats{};
  stats.frames = int(plan.frames().size());
  status done = guarded([&]() -> status {
    if (status s = check_inputs_exist(plan); !s) return s;
    const shot_plan::parsed& p = plan.details();
    status apart = check_outputs_apart_from_inputs(
        p.frames, [&](int f) { return p.in.path_for(f); }, [&](int f) { return p.out.path_for(f); },
        p.in.has_frame_field());
    if (!apart) return apart;
    status configured = fx.configure(values.at(plan.frames().front()));
    if (!configured) return configured;
    shot_run run(fx, plan.details(), callbacks, stats);
    return run.run(values);
  });
  stats.wall_seconds = seconds_since(start);
  stats.cpu_seconds = process_cpu_seconds() - cpu_start;
  return done;
}

}  // namespace ldw
