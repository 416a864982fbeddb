#include "farm_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "messages.h"
#include "farm/outputs.h"
#include "farm/slurm.h"
#include "farm/tasks.h"
#include "plates/frame_sequence.h"
#include "base/overscan.h"
#include "shot/progress.h"
#include "shot/shot.h"

namespace ldw_cli {

namespace {

namespace fs = std::filesystem;

constexpr int default_chunk = 10;
// How often --wait asks the queue and looks at the outputs.
constexpr std::chrono::milliseconds poll_interval{1000};
constexpr int max_queue_errors = 10;

// The task's index: --task, else the array index Slurm gives each task.
std::optional<std::pair<std::string, std::string>> task_text(const farm_options& o) {
  if (!o.task.empty()) return std::pair{o.task, std::string("--task")};
  if (const char* id = std::getenv("SLURM_ARRAY_TASK_ID"))
    return std::pair{std::string(id), std::string("SLURM_ARRAY_TASK_ID")};
  return std::nullopt;
}

int scheduler_cpus() {
  return ldw::allocated_cpus(std::getenv("SLURM_CPUS_PER_TASK"), std::getenv("SLURM_CPUS_ON_NODE"));
}

std::string absolute(const std::string& path) {
  return fs::absolute(fs::path(path)).string();
}

// One task of a farm job, as the job's script runs it.
int run_job_task(const ldw::render_settings& given, const farm_options& o,
                 const render_hooks& hooks) {
  // Every setting comes from the job file; one given here as well would be ignored.
  ldw::render_settings defaults;
  defaults.quiet = given.quiet;
  defaults.verbose = given.verbose;
  defaults.stats = given.stats;
  const auto fields = [](const ldw::render_settings& r) {
    return std::tie(r.in, r.out, r.frames, r.plugin, r.threads, r.params, r.lens, r.path, r.depth,
                    r.data_type, r.overscan, r.per_frame, r.filter, r.compression,
                    r.nearest_channels, r.quiet, r.verbose, r.stats);
  };
  if (fields(given) != fields(defaults) || o.chunk || !o.farm.empty() || o.wait || o.force ||
      !o.partition.empty())
    return usage(
        "--settings renders a task of a farm job as its job file says: give no IN, OUT or other "
        "render option with it but --task, --quiet, --verbose and --stats");
  ldw::result<ldw::farm_job> job = ldw::read_farm_job(o.settings);
  if (!job) return fail(job.message());
  auto text = task_text(o);
  if (!text) return usage("--settings needs --task I, or SLURM_ARRAY_TASK_ID set by the queue");
  ldw::result<int> index = ldw::parse_task_index(text->first, text->second, job->tasks.size());
  if (!index) return fail(index.message());
  std::error_code ec;
  fs::current_path(job->dir, ec);
  if (ec) return fail("cannot work in \"" + job->dir + "\": " + ec.message());
  ldw::render_settings s = job->render;
  s.frames = ldw::frame_list_text(job->tasks[std::size_t(*index)]);
  if (int cpus = scheduler_cpus()) s.threads = cpus;
  s.quiet = given.quiet;
  s.verbose = given.verbose;
  s.stats = s.stats || given.stats;
  note("task " + std::to_string(*index) + " of " + std::to_string(job->tasks.size()) + ": frames " +
       s.frames + " of " + s.out +
       (s.threads ? " on " + std::to_string(s.threads) + (s.threads == 1 ? " thread" : " threads")
                  : ""));
  return hooks.render(s);
}

// One chunk of the frame list, for an array job of any queue.
int run_chunk(const ldw::render_settings& given, const farm_options& o, const render_hooks& hooks) {
  if (o.chunk == 0) return usage("--task needs --chunk N, the number of frames in each task");
  if (given.frames.empty())
    return usage("--chunk splits the frames of --frames: say which frames, e.g. 1001-1100");
  ldw::result<std::vector<int>> frames = ldw::parse_frame_list(given.frames);
  if (!frames) return fail(frames.message());
  auto text = task_text(o);
  if (!text) return usage("--chunk needs --task I, or SLURM_ARRAY_TASK_ID set by the queue");
  std::vector<std::vector<int>> chunks = ldw::split_frames(*frames, o.chunk);
  ldw::result<int> index = ldw::parse_task_index(text->first, text->second, chunks.size());
  if (!index) return fail(index.message());
  ldw::render_settings s = given;
  s.frames = ldw::frame_list_text(chunks[std::size_t(*index)]);
  if (s.threads == 0) s.threads = scheduler_cpus();
  return hooks.render(s);
}

struct frame_output {
  int frame = 0;
  std::string path;  // absolute
  ldw::output_shape shape;
  bool done = false;
};

struct earlier_job {
  std::string id;
  ldw::farm_job job;
};

// The jobs submitted earlier for the same outputs, oldest first (Slurm's ids grow).
std::vector<earlier_job> earlier_jobs(const std::string& output_folder, const std::string& dir,
                                      const std::string& out_pattern) {
  std::vector<earlier_job> jobs;
  std::error_code ec;
  fs::path base = fs::path(output_folder) / ".ldwarp-farm";
  if (!fs::is_directory(base, ec)) return jobs;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    std::string folder = entry.path().string();
    std::ifstream id_file(ldw::job_id_path(folder));
    std::string id;
    if (!(id_file >> id) || id.empty() || id.size() > 18 ||
        id.find_first_not_of("0123456789") != std::string::npos)
      continue;
    ldw::result<ldw::farm_job> job = ldw::read_farm_job(ldw::job_file_path(folder));
    if (!job || (fs::path(job->dir) / job->render.out).lexically_normal() !=
                    (fs::path(dir) / out_pattern).lexically_normal())
      continue;
    jobs.push_back({id, std::move(job.value())});
  }
  std::sort(jobs.begin(), jobs.end(), [](const earlier_job& a, const earlier_job& b) {
    return std::stoll(a.id) < std::stoll(b.id);
  });
  return jobs;
}

// A job that Slurm still runs or holds for the same outputs: a second one would write the same
// frames.
ldw::status check_none_active(const std::vector<earlier_job>& jobs, const std::string& out) {
  for (const earlier_job& e : jobs) {
    ldw::result<std::map<int, std::string>> states = ldw::array_task_states(e.id);
    if (!states) return ldw::error{states.message()};
    for (const auto& [task, state] : *states)
      if (ldw::task_state_active(state))
        return ldw::error{"job " + e.id + " is still rendering \"" + out + "\" (task " +
                          std::to_string(task) + " " + state +
                          "); wait for it to end or cancel it with scancel " + e.id};
  }
  return {};
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The settings in which `before` differs from what is asked now ("params, overscan"); empty when
// none does. Outputs are complete by their shape alone, so frames of an earlier job with other
// settings would be kept without this.
std::string changed_settings(const ldw::farm_job& before, const std::string& dir,
                             const ldw::render_settings& now) {
  const ldw::render_settings& b = before.render;
  std::vector<std::string> changed;
  auto differ = [&](bool d, const char* name) {
    if (d) changed.push_back(name);
  };
  differ((fs::path(before.dir) / b.in).lexically_normal() !=
             (fs::path(dir) / now.in).lexically_normal(),
         "input");
  differ(b.plugin != now.plugin, "plugin");
  differ(b.params != now.params, "params");
  differ(b.lens.empty() != now.lens.empty() ||
             (!b.lens.empty() && file_text(b.lens) != file_text(now.lens)),
         "lens");
  differ(b.path != now.path, "path");
  differ(b.depth != now.depth, "depth");
  differ(b.data_type != now.data_type, "data type");
  differ(b.overscan != now.overscan, "overscan");
  differ(b.per_frame != now.per_frame, "per-frame");
  differ(b.filter != now.filter, "filter");
  differ(b.compression != now.compression, "compression");
  differ(b.nearest_channels != now.nearest_channels, "nearest channels");
  std::string text;
  for (const std::string& c : changed)
    text += (text.empty() ? "" : ", ") + c;
  return text;
}

int wait_for_job(const std::string& id, const std::string& job_folder,
                 const std::vector<std::vector<int>>& tasks, std::vector<frame_output>& outputs,
                 bool quiet) {
  std::map<int, frame_output*> by_frame;
  for (frame_output& f : outputs)
    by_frame[f.frame] = &f;
  ldw::progress progress(std::cerr, ldw::choose_progress_style(quiet, 2), outputs.size());
  std::map<int, std::string> states;
  int queue_errors = 0;
  for (;;) {
    ldw::result<std::map<int, std::string>> now = ldw::array_task_states(id);
    if (!now) {
      // A busy controller can time out now and then; only a lasting failure ends the wait.
      if (++queue_errors < max_queue_errors) {
        std::this_thread::sleep_for(poll_interval);
        continue;
      }
      progress.finish();
      return fail(now.message() + " (job " + id + " goes on in the queue)");
    }
    queue_errors = 0;
    for (const auto& [task, state] : *now)
      states[task] = state;
    bool active = false;
    for (const auto& [task, state] : *now)
      active = active || ldw::task_state_active(state);
    // Outputs are looked at after the queue, so that a job seen ended has all its frames on disk.
    for (frame_output& f : outputs)
      if (!f.done && ldw::output_complete(f.path, f.shape)) {
        f.done = true;
        progress.frame_done(f.frame, f.path);
      }
    if (!active) break;
    std::this_thread::sleep_for(poll_interval);
  }
  progress.finish();

  std::size_t failed = 0;
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    std::vector<int> missing;
    for (int frame : tasks[t])
      if (!by_frame[frame]->done) missing.push_back(frame);
    if (missing.empty()) continue;
    ++failed;
    auto it = states.find(int(t));
    std::string state = it != states.end() ? it->second : "ended";
    std::cerr << "ldwarp: task " << t << " (frames " << ldw::frame_list_text(tasks[t]) << ") "
              << state << " without frames " << ldw::frame_list_text(missing)
              << "; log: " << ldw::task_log_path(job_folder, int(t)) << "\n";
  }
  if (failed)
    return fail("job " + id + ": " + std::to_string(failed) + " of " +
                std::to_string(tasks.size()) +
                " tasks failed; the same command again renders the frames they left");
  note("job " + id + ": all " + std::to_string(outputs.size()) + " frames rendered");
  return 0;
}

int submit_to_slurm(const ldw::render_settings& given, const farm_options& o,
                    const render_hooks& hooks) {
  if (!o.task.empty())
    return usage("--task renders one chunk here and --farm submits them all: give one of them");
  ldw::result<ldw::frame_pattern> in = ldw::frame_pattern::parse(given.in);
  if (!in) return fail(in.message());
  ldw::result<ldw::frame_pattern> out = ldw::frame_pattern::parse(given.out);
  if (!out) return fail(out.message());
  if (!in->has_frame_field() || !out->has_frame_field())
    return fail("--farm renders a sequence: IN and OUT need a frame field, e.g. plate.%04d.exr");
  if (given.frames.empty())
    return fail("the input is a sequence: say which frames with --frames, e.g. 1001-1100");
  ldw::result<std::vector<int>> frames = ldw::parse_frame_list(given.frames);
  if (!frames) return fail(frames.message());
  std::optional<ldw::overscan> overscan;
  if (!given.overscan.empty()) {
    ldw::result<ldw::overscan> parsed = ldw::parse_overscan(given.overscan);
    if (!parsed) return fail(parsed.message());
    overscan = *parsed;
  }
  if (!o.partition.empty())
    if (ldw::status s = ldw::check_partition(o.partition); !s) return fail(s.message());
  const int chunk = o.chunk ? o.chunk : default_chunk;

  // The effect takes the parameters now, so that a bad value is refused before anything is queued.
  ldw::result<std::string> module = hooks.check_effect(given);
  if (!module) return fail(module.message());
  ldw::render_settings job_render = given;
  job_render.plugin = absolute(*module);
  // --overscan auto: every task pads by what the shot's lenses need, and so does the check of
  // which outputs are complete.
  ldw::padding_of_size border = [&](int w, int h) -> ldw::result<ldw::padding> {
    return overscan ? ldw::padding_for(*overscan, w, h) : ldw::padding{};
  };
  std::vector<brax::lens_settings> lenses;
  if (overscan && overscan->automatic) {
    ldw::result<std::unique_ptr<ldw::effect>> fx = ldw::effect::open({*module, 1});
    if (!fx) return fail(fx.message());
    ldw::result<ldw::settings> values =
        ldw::settings::collect((*fx)->parameters(), given.lens, given.params);
    if (!values) return fail(values.message());
    lenses = ldw::lenses_of(*values, *frames);
    border = [&lenses](int w, int h) -> ldw::result<ldw::padding> {
      ldw::result<ldw::padding> p = ldw::auto_padding(lenses, w, h);
      if (!p) return ldw::error{"--overscan auto: " + p.message()};
      return p;
    };
  }

  // Every input must be there to render; outputs that are complete already are left alone.
  if (ldw::status there = ldw::check_frames_exist(*frames, [&](int f) { return in->path_for(f); });
      !there)
    return fail(there.message());
  std::vector<frame_output> outputs;
  std::size_t complete = 0;
  for (int frame : *frames) {
    ldw::result<ldw::output_shape> shape = ldw::expected_output(in->path_for(frame), border);
    if (!shape) return fail("frame " + std::to_string(frame) + ": " + shape.message());
    std::string path = absolute(out->path_for(frame));
    fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      return fail("frame " + std::to_string(frame) + ": cannot write \"" + out->path_for(frame) +
                  "\": folder \"" + folder.string() + "\" does not exist");
    if (!o.force && ldw::output_complete(path, *shape)) {
      ++complete;
      continue;
    }
    outputs.push_back({frame, path, *shape, false});
  }
  const std::string here = fs::current_path().string();
  const std::string output_folder =
      fs::path(absolute(out->path_for(frames->front()))).parent_path().string();
  const std::vector<earlier_job> before = earlier_jobs(output_folder, here, given.out);
  if (ldw::status s = check_none_active(before, given.out); !s) return fail(s.message());
  if (!before.empty() && complete > 0) {
    std::string changed = changed_settings(before.back().job, here, job_render);
    if (!changed.empty())
      note("warning: job " + before.back().id + " rendered " + given.out +
           " with other settings (" + changed +
           "); its complete frames are kept, and --force "
           "renders them again");
  }
  if (outputs.empty()) {
    note("all " + std::to_string(frames->size()) + " frames of " + given.out +
         " are complete; nothing to render (--force renders them again)");
    return 0;
  }

  ldw::farm_job job;
  job.dir = here;

  job.chunk = chunk;
  std::vector<int> to_render;
  for (const frame_output& f : outputs)
    to_render.push_back(f.frame);
  job.tasks = ldw::split_frames(to_render, chunk);

  ldw::result<std::string> folder = ldw::create_job_folder(output_folder);
  if (!folder) return fail(folder.message());
  auto abandon = [&](const std::string& message) {
    std::error_code ec;
    fs::remove_all(*folder, ec);
    return fail(message);
  };
  // The tasks read a copy of the lens file, so that editing it while the job waits in the queue
  // changes nothing.
  if (!given.lens.empty()) {
    std::ifstream lens(given.lens, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(lens)), std::istreambuf_iterator<char>());
    if (!lens && !lens.eof()) return abandon("cannot read \"" + given.lens + "\"");
    job_render.lens = (fs::path(*folder) / "lens.json").string();
    if (ldw::status s = ldw::write_job_file(job_render.lens, text, false); !s)
      return abandon(s.message());
  }
  job.render = job_render;
  job.render.frames.clear();
  job.render.threads = 0;
  job.render.quiet = false;
  if (ldw::status s =
          ldw::write_job_file(ldw::job_file_path(*folder), ldw::farm_job_text(job), false);
      !s)
    return abandon(s.message());
  if (ldw::status s =
          ldw::write_job_file(ldw::job_script_path(*folder), ldw::slurm_job_script, true);
      !s)
    return abandon(s.message());

  ldw::slurm_array array;
  array.job_folder = *folder;
  array.ldwarp = absolute(fs::read_symlink("/proc/self/exe").string());
  array.tasks = job.tasks.size();
  array.partition = o.partition;
  array.cpus_per_task = given.threads;
  ldw::result<std::string> id = ldw::submit_array(array);
  if (!id) return abandon(id.message());
  if (ldw::status s = ldw::write_job_file(ldw::job_id_path(*folder), *id + "\n", false); !s)
    note("warning: " + s.message());

  std::cout << *id << std::endl;
  note("job " + *id + ": " + std::to_string(job.tasks.size()) +
       (job.tasks.size() == 1 ? " task" : " tasks") + " of up to " + std::to_string(chunk) +
       " frames, " + std::to_string(outputs.size()) + " of " + std::to_string(frames->size()) +
       " frames to render" +
       (complete ? " (" + std::to_string(complete) + " complete already)" : "") +
       "; job file and logs in " + *folder);
  if (!o.wait) return 0;
  return wait_for_job(*id, *folder, job.tasks, outputs, given.quiet);
}

}  // namespace

void add_farm_options(CLI::App* render, farm_options& o) {
  render->add_option("--farm", o.farm, "Submit the render to a farm as one job array: slurm")
      ->check(CLI::IsMember({"slurm"}));
  render
      ->add_option("--chunk", o.chunk,
                   "Frames per task (with --farm, default 10; with --task, the chunk size)")
      ->check(CLI::PositiveNumber);
  render->add_option("--task", o.task,
                     "Render only chunk I (from 0) of --frames, in chunks of --chunk frames "
                     "(default: SLURM_ARRAY_TASK_ID)");
  render->add_option("--partition", o.partition, "Slurm partition for --farm slurm");
  render->add_flag("--wait", o.wait,
                   "With --farm: wait for the job, show its progress and report failed tasks");
  render->add_flag("--force", o.force,
                   "With --farm: render every frame, also those whose outputs are complete");
  render->add_option("--settings", o.settings,
                     "Render one task of a farm job from its job file (the job's script runs "
                     "this)");
}

int run_render_command(const ldw::render_settings& settings, const farm_options& o,
                       const render_hooks& hooks) {
  if (!o.settings.empty()) return run_job_task(settings, o, hooks);
  if (!o.farm.empty()) {
    if (settings.in.empty() || settings.out.empty()) return usage("IN and OUT are required");
    return submit_to_slurm(settings, o, hooks);
  }
  if (o.wait || o.force || !o.partition.empty())
    return usage("--wait, --force and --partition go with --farm slurm");
  if (settings.in.empty()) return usage("IN is required");
  if (settings.out.empty()) return usage("OUT is required");
  if (o.chunk || !o.task.empty()) return run_chunk(settings, o, hooks);
  return hooks.render(settings);
}

}  // namespace ldw_cli
