// A shot: the request checked and parsed, then read -> render (or replay recorded positions) ->
// write for every frame, with the next frame read and the previous one written while a frame
// renders.
#include <climits>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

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
      : fx_(fx),
        effect_(fx.session()),
        plan_(plan),
        callbacks_(callbacks),
        renderer_(effect_, plan.request.path, !plan.request.per_frame && plan.frames.size() > 1,
                  plan.request.filter),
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

  // `values` is the settings `fx` was configured with.
  status run(const settings& values) {
    current_ = values.at(plan_.frames.front()).values();
    use_lens(values.at(plan_.frames.front()));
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
      // Keyed values: a frame whose settings differ from the last frame's configures the effect
      // again and records its positions afresh. Frames with equal settings share them.
      const settings now = values.at(frame);
      if (now.values() != current_) {
        if (status c = fx_.configure(now); !c) {
          if (next.valid()) next.wait();
          return stop(frame_message(frame, c.message()));
        }
        current_ = now.values();
        renderer_.forget();
        use_lens(now);
      }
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
  // A rendered frame on its way to the file: the render, what the input was, and the input's other
  // channels with their warps.
  struct write_job {
    effect_session::frame first;
    image_source second;
    std::vector<extra_plane> planes;
    std::vector<pixels::Image> warped;
  };
  struct pending_write {
    std::future<status> done;
    int frame = 0;
    std::string path;
    std::shared_ptr<write_job> job;
  };

  std::string frame_message(int frame, const std::string& message) const {
    return plan_.in.has_frame_field() ? "frame " + std::to_string(frame) + ": " + message : message;
  }

  // With overscan the field of view is the plate's place in the larger layer; a rectangle the
  // user gave is in plate pixels and moves with the plate.
  void use_lens(const settings& now) {
    const brax::lens_settings lens = now.lens();
    fov_min_ = lens.fov_min;
    fov_max_ = lens.fov_max;
    // Every output carries what it was rendered with, as a lens file can take it back.
    nlohmann::json record;
    record["software"] = plan_.request.software;
    record["version"] = LDWARP_VERSION;
    record["parameters"] = nlohmann::json::parse(now.lens_json());
    lens_record_ = record;
  }

  std::string lens_record(int frame) const {
    nlohmann::json record = lens_record_;
    if (plan_.in.has_frame_field()) record["frame"] = frame;
    return record.dump();
  }

  // With a bound on threads (effect_options::threads), reading, rendering and writing take turns,
  // each within the bound, instead of overlapping.
  bool serial() const { return effect_.threads() > 0; }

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
    const std::vector<std::string> nearest = plan_.request.nearest_channels
                                                 ? *plan_.request.nearest_channels
                                                 : default_nearest_channels();
    auto read = [path, depth, memory, border, nearest] {
      return read_image(path, depth, memory, border, nearest);
    };
    // A bound on threads leaves no room beside the render: the frame is read when it is needed,
    // on this thread.
    if (serial()) return std::async(std::launch::deferred, read);
    return pixels::process_pool().submit(read);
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
      warn("parts whose windows differ from the first part's are not written: " + names);
      warned_dropped_ = true;
    }
    const pixels::Image* layer = &plate->world;
    // The lens's frame is the display window: where the layer is more (overscan, a data window
    // beyond the display window, a cropped one), the field of view is the display window's place
    // in the layer, and a rectangle the user gave is in display window pixels and moves with it.
    const int plate_width = plate->display_width, plate_height = plate->display_height;
    if (plan_.pad || !plate->layer_is_display()) {
      status s = place_field_of_view(effect_, fov_min_, fov_max_, plate->display.x,
                                     plate->display.y, plate_width, plate_height);
      if (!s) return frame_fail(s.message());
    }
    // Renders while the previous frame is written, into the world of the frame before that: two
    // output worlds take turns.
    const bool other_channels = !plate->extras.empty();
    result<effect_session::frame> rendered = renderer_.render(*layer, &spare_, other_channels);
    if (!rendered) return frame_fail(rendered.message());
    // Every other channel goes through the positions the colour was rendered with.
    std::vector<pixels::Image> warped;
    if (other_channels) {
      const pixels::PackedPositions& positions = renderer_.positions();
      for (const extra_plane& plane : plate->extras) {
        pixels::Image out(positions.width(), positions.height(), pixels::Depth::kFloat);
        pixels::warp_with_positions(
            *plane.layer.get(), pixels::Depth::kFloat, positions, &out, effect_.threads(),
            pixel_filter_of(plan_.request.filter),
            plane.nearest ? pixels::ReplaySampler::kNearest : pixels::ReplaySampler::kSubpixel);
        warped.push_back(std::move(out));
      }
    }
    if (!rendered->module_output.empty() && callbacks_.module_output)
      callbacks_.module_output(frame, rendered->module_output);
    if (!rendered->warning.empty() && !warned_accounting_) {
      warn(rendered->warning);
      warned_accounting_ = true;
    }
    if (std::optional<std::string> e = finish_write()) return error{*e};
    auto job =
        std::make_shared<write_job>(write_job{std::move(rendered.value()), std::move(plate->source),
                                              std::move(plate->extras), std::move(warped)});
    const std::string out_path = plan_.out.path_for(frame);
    const OIIO::TypeDesc data_type = data_type_;
    const std::string software = plan_.request.software;
    // The output's data window is the layer: the display window stays the input's.
    const padding origin{plate->origin_x - plate->source.spec.x,
                         plate->origin_y - plate->source.spec.y};
    output_extras extras;
    extras.compression = plan_.request.compression;
    extras.attributes.emplace_back("ldwarp:lens", lens_record(frame));
    auto write = [job, out_path, data_type, software, origin, extras] {
      std::vector<warped_plane> planes;
      for (std::size_t k = 0; k < job->planes.size(); ++k)
        planes.push_back(warped_plane{&job->planes[k],
                                      job->warped[k].view(job->first.crop_x, job->first.crop_y,
                                                          job->first.width, job->first.height)});
      return write_image(out_path, job->first.view(), job->second, data_type, software, origin.x,
                         origin.y, extras, planes);
    };
    // Under a bound on threads the frame is written now, on this thread, before the next is read.
    writing_ = pending_write{
        serial() ? std::async(std::launch::deferred, write) : pixels::process_pool().submit(write),
        frame, out_path, job};
    if (serial())
      if (std::optional<std::string> e = finish_write()) return error{*e};
    return {};
  }

  effect& fx_;
  effect_session& effect_;
  const shot_plan::parsed& plan_;
  param_settings current_;  // the values the effect is configured with
  nlohmann::json lens_record_;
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

// Every frame of a sequence is looked for before the first is read: a farm job that would fail on
// its last frame fails at once, naming every frame that is not there.
status check_inputs_exist(const shot_plan& plan) {
  if (!plan.sequence()) return {};
  return check_frames_exist(plan.frames(), [&](int frame) { return plan.input_path(frame); });
}

}  // namespace

status limit_image_library_threads(int threads) {
  if (threads < 0)
    return error{"threads must be at least 1 (or 0 for all cores), not " + std::to_string(threads)};
  // "threads" sizes the library's pool and is each file's default; OpenEXR keeps a pool of its own.
  OIIO::attribute("threads", threads);
  OIIO::attribute("exr_threads", threads);
  return {};
}

status render_shot(effect& fx, const settings& values, const shot_plan& plan,
                   const shot_callbacks& callbacks) {
  return guarded([&]() -> status {
    if (status s = check_inputs_exist(plan); !s) return s;
    const shot_plan::parsed& p = plan.details();
    status apart = check_outputs_apart_from_inputs(
        p.frames, [&](int f) { return p.in.path_for(f); }, [&](int f) { return p.out.path_for(f); },
        p.in.has_frame_field());
    if (!apart) return apart;
    status configured = fx.configure(values.at(plan.frames().front()));
    if (!configured) return configured;
    shot_run run(fx, plan.details(), callbacks);
    return run.run(values);
  });
}

}  // namespace ldw
