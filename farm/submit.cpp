#include "farm/submit.h"

#include <filesystem>
#include <optional>
#include <unordered_set>

#include "base/file_read.h"
#include "base/overscan.h"
#include "farm/earlier_jobs.h"
#include "farm/job_file.h"
#include "farm/job_folder.h"
#include "farm/slurm.h"
#include "farm/tasks.h"
#include "plates/file_identity.h"
#include "plates/frame_sequence.h"
#include "shot/shot.h"

namespace ldw {

namespace {

namespace fs = std::filesystem;

constexpr int default_chunk = 10;

std::string absolute(const std::string& path) {
  return fs::absolute(fs::path(path)).string();
}

}  // namespace

result<submitted_job> submit_job(const render_options& given, const farm_options& o,
                                 const std::string& executable,
                                 const std::function<void(const std::string&)>& warning) {
  result<frame_pattern> in = frame_pattern::parse(given.in, frame_pattern::at_signs::frame_field);
  if (!in) return in.error();
  result<frame_pattern> out = frame_pattern::parse(given.out, frame_pattern::at_signs::frame_field);
  if (!out) return out.error();
  if (!in->has_frame_field() || !out->has_frame_field())
    return error{"--farm renders a sequence: IN and OUT need a frame field, e.g. plate.%04d.exr"};
  if (given.frames.empty())
    return error{"the input is a sequence: say which frames with --frames, e.g. 1001-1100"};
  result<std::vector<int>> frames = parse_frame_list(given.frames);
  if (!frames) return frames.error();
  std::optional<overscan> pad;
  if (!given.overscan.empty()) {
    result<overscan> parsed = parse_overscan(given.overscan);
    if (!parsed) return parsed.error();
    pad = *parsed;
  }
  // The rest of the options as a local render checks them.
  {
    result<shot_request> request = shot_request_of(given);
    if (!request) return request.error();
    if (result<shot_plan> plan = plan_shot(*request); !plan) return plan.error();
  }
  if (!o.partition.empty())
    if (status s = check_partition(o.partition); !s) return s.error();
  submitted_job job;
  job.chunk = o.chunk ? o.chunk : default_chunk;
  job.frames = frames->size();

  // The effect takes the parameters now, so that a bad value is refused before anything is queued.
  // With --overscan auto every task pads by what the lenses of the shot's frames need (its job
  // file gives it them all as its overscan frames), and so does the check of which outputs are
  // complete.
  padding_of_size border = [&pad](int w, int h) -> result<padding> {
    return pad ? padding_for(*pad, w, h) : padding{};
  };
  std::vector<int> held = *frames;  // the frames whose lenses --overscan auto holds
  if (pad && pad->automatic && !given.overscan_frames.empty()) {
    result<std::vector<int>> more = parse_frame_list(given.overscan_frames);
    if (!more) return more.error();
    std::unordered_set<int> seen(held.begin(), held.end());
    for (int f : *more)
      if (seen.insert(f).second) held.push_back(f);
  }
  std::vector<brax::lens_settings> lenses;
  {
    result<configured_effect> fx =
        open_configured_effect({given.plugin, 1}, given.lens, given.params);
    if (!fx) return fx.error();
    if (status s = check_lens_gives_image(fx->values); !s) return s.error();
    if (pad && pad->automatic) {
      lenses = lenses_of(fx->values, held);
      border = [&lenses](int w, int h) -> result<padding> {
        result<padding> p = auto_padding(lenses, w, h);
        if (!p) return prefixed("--overscan auto: ", p.error());
        return p;
      };
    }
  }
  // The tasks load the module the job records, by its real path and its bytes.
  render_options job_render = given;
  {
    const std::string plugin = given.plugin.empty() ? default_module_path() : given.plugin;
    std::error_code ec;
    const fs::path real = fs::canonical(plugin, ec);
    job_render.plugin = ec ? absolute(plugin) : real.string();
  }
  result<module_identity> module = identify_module(job_render.plugin);
  if (!module) return module.error();
  if (pad && pad->automatic) job_render.overscan_frames = frame_list_text(held);

  // Every input must be there to render, and none may be an output of the job; outputs that are
  // complete already are left alone.
  if (status there = check_frames_exist(*frames, [&](int f) { return in->path_for(f); }); !there)
    return there.error();
  if (status apart = check_outputs_apart_from_inputs(
          *frames, [&](int f) { return in->path_for(f); }, [&](int f) { return out->path_for(f); },
          true);
      !apart)
    return apart.error();
  // How the tasks read each input, and whether they write the frame alone.
  output_reading how;
  how.read.skip_deep_parts = given.skip_deep_parts;
  if (!given.frame_overscan.empty()) {
    result<overscan> frame_pad = parse_overscan(given.frame_overscan);
    if (!frame_pad) return prefixed("--frame-overscan: ", frame_pad.error());
    how.read.frame_overscan = *frame_pad;
  }
  for (int frame : *frames) {
    how.frame_alone = !pad && !holds_windows(out->path_for(frame));
    result<output_shape> shape = expected_output(in->path_for(frame), border, how);
    if (!shape) return prefixed("frame " + std::to_string(frame) + ": ", shape.error());
    std::string path = absolute(out->path_for(frame));
    fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      return error{"frame " + std::to_string(frame) + ": cannot write \"" + out->path_for(frame) +
                   "\": folder \"" + folder.string() + "\" does not exist"};
    if (!o.force && output_complete(path, *shape)) {
      ++job.complete;
      continue;
    }
    job.outputs.push_back({frame, path, *shape, false});
  }
  const std::string here = fs::current_path().string();
  const std::string output_folder =
      fs::path(absolute(out->path_for(frames->front()))).parent_path().string();
  const job_readers readers = o.group ? job_readers::group : job_readers::user;
  result<std::string> farm = farm_folder(output_folder, readers);
  if (!farm) return farm.error();
  // From the look at the earlier jobs until this one is queued, no other submission for the same
  // outputs runs.
  result<submission_lock> lock = submission_lock::take(
      *farm, (fs::path(here) / given.out).lexically_normal().string(), given.out);
  if (!lock) return lock.error();
  const std::vector<earlier_job> before = earlier_jobs(output_folder, here, given.out);
  if (status s = check_none_active(before, given.out); !s) return s.error();
  if (!before.empty() && job.complete > 0) {
    std::string changed = changed_options(before.back().job, here, job_render);
    if (!changed.empty())
      warning("job " + before.back().id + " rendered " + given.out + " with other settings (" +
              changed + "); its complete frames are kept, and --force renders them again");
  }
  if (job.outputs.empty()) return job;

  farm_job file;
  file.dir = here;
  file.chunk = job.chunk;
  file.module = *module;
  std::vector<int> to_render;
  for (const frame_output& f : job.outputs)
    to_render.push_back(f.frame);
  job.tasks = file.tasks = split_frames(to_render, job.chunk);

  result<std::string> folder = create_job_folder(*farm, readers);
  if (!folder) return folder.error();
  job.folder = *folder;
  auto abandon = [&](const error& e) {
    std::error_code ec;
    fs::remove_all(*folder, ec);
    return e;
  };
  const int mode = job_file_mode(readers, false);
  // The tasks read a copy of the lens file, so that editing it while the job waits in the queue
  // changes nothing.
  if (!given.lens.empty()) {
    result<std::string> text = read_bounded_file(given.lens, max_lens_file_bytes,
                                                 "cannot open lens file \"" + given.lens + "\"");
    if (!text) return abandon(text.error());
    job_render.lens = (fs::path(*folder) / "lens.json").string();
    if (status s = write_job_file(job_render.lens, *text, mode); !s) return abandon(s.error());
  }
  file.render = job_render;
  if (status s = write_job_file(job_file_path(*folder), farm_job_text(file), mode); !s)
    return abandon(s.error());
  if (status s =
          write_job_file(job_script_path(*folder), slurm_job_script, job_file_mode(readers, true));
      !s)
    return abandon(s.error());

  slurm_array array;
  array.job_folder = *folder;
  array.ldwarp = executable;
  array.tasks = job.tasks.size();
  array.partition = o.partition;
  array.cpus_per_task = given.threads;
  result<std::string> id = submit_array(array);
  if (!id) return abandon(id.error());
  job.id = *id;
  if (status s = write_job_file(job_id_path(*folder), *id + "\n", mode); !s) warning(s.message());
  return job;
}

}  // namespace ldw
