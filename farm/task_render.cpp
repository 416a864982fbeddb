#include "farm/task_render.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/overscan.h"
#include "farm/job_file.h"
#include "farm/job_folder.h"
#include "farm/tasks.h"
#include "plates/file_identity.h"
#include "plates/frame_sequence.h"

namespace ldw {

namespace {

namespace fs = std::filesystem;

// A command line that contradicts itself, which the tool reports as one that does not parse.
error usage(const std::string& message) {
  return error{message, error_kind::usage};
}

// The task's index: --task, else the array index Slurm gives each task; and where it came from.
std::optional<std::pair<std::string, std::string>> task_text(const farm_options& o,
                                                             const scheduler_environment& env) {
  if (!o.task.empty()) return std::pair{o.task, std::string("--task")};
  if (env.array_task_id) return std::pair{*env.array_task_id, std::string("SLURM_ARRAY_TASK_ID")};
  return std::nullopt;
}

// No output of the whole job may be the input of any of its frames, whichever task writes it:
// each task looks at every frame, so that none writes over a plate another task reads.
status check_job_outputs_apart(const render_options& render, const std::vector<int>& frames) {
  result<frame_pattern> in = frame_pattern::parse(render.in, frame_pattern::at_signs::frame_field);
  if (!in) return in.error();
  result<frame_pattern> out =
      frame_pattern::parse(render.out, frame_pattern::at_signs::frame_field);
  if (!out) return out.error();
  return check_outputs_apart_from_inputs(
      frames, [&](int f) { return in->path_for(f); }, [&](int f) { return out->path_for(f); },
      in->has_frame_field());
}

int scheduler_cpus(const scheduler_environment& env) {
  return allocated_cpus(env.cpus_per_task ? env.cpus_per_task->c_str() : nullptr,
                        env.cpus_on_node ? env.cpus_on_node->c_str() : nullptr);
}

// "--task, --quiet, --verbose and --stats": what a task's command line may give.
std::string task_flags() {
  std::vector<std::string> flags = {"--task"};
  render_option::for_each([&](const auto& line) {
    if (line.given_to_task) flags.push_back(render_option::long_flag(line.flag));
  });
  std::string text;
  for (std::size_t i = 0; i < flags.size(); ++i)
    text += (i == 0 ? "" : i + 1 == flags.size() ? " and " : ", ") + flags[i];
  return text;
}

}  // namespace

result<render_route> job_task_render(const render_options& given, const farm_options& o,
                                     const scheduler_environment& env) {
  // Every option comes from the job file; one given here as well would be ignored.
  const render_options defaults;
  bool other = o.chunk || !o.farm.empty() || o.wait || o.force || o.group || !o.partition.empty();
  render_option::for_each([&](const auto& line) {
    other = other || (!line.given_to_task && given.*line.member != defaults.*line.member);
  });
  if (other)
    return usage(
        "--settings renders a task of a farm job as its job file says: give no IN, OUT or other "
        "render option with it but " +
        task_flags());
  result<farm_job> job = read_trusted_job(o.settings);
  if (!job) return job.error();
  auto text = task_text(o, env);
  if (!text) return usage("--settings needs --task I, or SLURM_ARRAY_TASK_ID set by the queue");
  result<int> index = parse_task_index(text->first, text->second, job->tasks.size());
  if (!index) return index.error();
  std::error_code ec;
  fs::current_path(job->dir, ec);
  if (ec)
    return file_error("cannot work in \"" + job->dir + "\": " + ec.message(), job->dir, ec.value());
  std::vector<int> all;
  for (const std::vector<int>& t : job->tasks)
    all.insert(all.end(), t.begin(), t.end());
  if (status s = check_job_outputs_apart(job->render, all); !s) return s.error();
  render_route route;
  route.to = render_route::kind::task;
  route.task = *index;
  route.tasks = job->tasks.size();
  render_options& s = route.render = job->render;
  s.frames = frame_list_text(job->tasks[std::size_t(*index)]);
  if (int cpus = scheduler_cpus(env)) s.threads = cpus;
  // What the task's command line adds: a flag given there is on.
  render_option::for_each([&](const auto& line) {
    if (line.given_to_task && given.*line.member != defaults.*line.member)
      s.*line.member = given.*line.member;
  });
  return route;
}

result<render_options> chunk_render(const render_options& given, const farm_options& o,
                                    const scheduler_environment& env) {
  if (o.chunk == 0) return usage("--task needs --chunk N, the number of frames in each task");
  if (given.frames.empty())
    return usage("--chunk splits the frames of --frames: say which frames, e.g. 1001-1100");
  result<std::vector<int>> frames = parse_frame_list(given.frames);
  if (!frames) return frames.error();
  auto text = task_text(o, env);
  if (!text) return usage("--chunk needs --task I, or SLURM_ARRAY_TASK_ID set by the queue");
  std::vector<std::vector<int>> chunks = split_frames(*frames, o.chunk);
  result<int> index = parse_task_index(text->first, text->second, chunks.size());
  if (!index) return index.error();
  if (status s = check_job_outputs_apart(given, *frames); !s) return s.error();
  render_options s = given;
  s.frames = frame_list_text(chunks[std::size_t(*index)]);
  // --overscan auto pads every chunk alike: by the lenses of all the frames.
  if (result<overscan> pad = parse_overscan(given.overscan); pad && pad->automatic)
    s.overscan_frames =
        given.frames + (given.overscan_frames.empty() ? "" : "," + given.overscan_frames);
  if (s.threads == 0) s.threads = scheduler_cpus(env);
  return s;
}

}  // namespace ldw
