/*
 * Adds the farm's flags to the render command and runs a parsed render by the route chosen for it.
 * run_render_command has route_render settle the route, then either queues a job through submit or
 * calls the caller's `render` with the options the route holds. submit writes the job's id to
 * standard output and, with --wait, hands the same submitted job on to wait_for. The value each of
 * these returns becomes the command's exit status.
 */
#include "farm_command.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "farm/submit.h"
#include "farm/tasks.h"
#include "farm/wait.h"
#include "messages.h"
#include "shot/progress.h"

namespace ldw_cli {

namespace {

namespace fs = std::filesystem;

int wait_for(ldw::submitted_job& job, bool quiet) {
  // The total is the frames this job renders, not those asked for: with 100 asked and 40 complete
  // already, progress runs to 60.
  ldw::progress progress(std::cerr, ldw::choose_progress_style(quiet, STDERR_FILENO),
                         job.outputs.size());
  ldw::result<std::vector<ldw::failed_task>> failed = ldw::wait_for_job(
      job, [&](int frame, const std::string& path) { progress.frame_done(frame, path); });
  // Ends the progress display before the lines below are printed, also when the wait itself
  // failed.
  progress.finish();
  // An error here means that the wait failed; tasks that failed arrive as a list in a successful
  // result, which may be read only after this test.
  if (!failed) return fail(failed.error());
  for (const ldw::failed_task& t : *failed)
    error_line("task " + std::to_string(t.index) + " (frames " + ldw::frame_list_text(t.frames) +
               ") " + t.state + " without frames " + ldw::frame_list_text(t.missing) +
               "; log: " + t.log);
  if (!failed->empty())
    return fail("job " + job.id + ": " + std::to_string(failed->size()) + " of " +
                std::to_string(job.tasks.size()) +
                " tasks failed; the same command again renders the frames they left");
  note("job " + job.id + ": all " + std::to_string(job.outputs.size()) + " frames rendered");
  return 0;
}

int submit(const ldw::render_options& given, const ldw::farm_options& o) {
  // The link names the running binary whatever PATH or the working directory say. read_symlink
  // throws if it cannot be read, which main's handler reports.
  const std::string self = fs::absolute(fs::read_symlink("/proc/self/exe")).string();
  ldw::result<ldw::submitted_job> job = ldw::submit_job(given, o, self, warn);
  if (!job) return fail(job.error());
  // An empty id is no error: no job was queued, so no id goes to std::cout and the status is still
  // 0.
  if (job->id.empty()) {
    note("all " + std::to_string(job->frames) + " frames of " + given.out +
         " are complete; nothing to render (--force renders them again)");
    return 0;
  }
  // The job id is the command's result: a script reads it. It is queued whether or not it can be
  // printed, so the error says which it is.
  if (!(std::cout << job->id << std::endl))
    return fail(ldw::error{"job " + job->id +
                               " is queued, but its id cannot be written to standard output",
                           ldw::error_kind::io_failed});
  note("job " + job->id + ": " + std::to_string(job->tasks.size()) +
       (job->tasks.size() == 1 ? " task" : " tasks") + " of up to " + std::to_string(job->chunk) +
       " frames, " + std::to_string(job->outputs.size()) + " of " + std::to_string(job->frames) +
       " frames to render" +
       (job->complete ? " (" + std::to_string(job->complete) + " complete already)" : "") +
       "; job file and logs in " + job->folder);
  // Without --wait, 0 says only that the job was queued. With it, the id is already flushed, so a
  // script can read it during the wait.
  if (!o.wait) return 0;
  return wait_for(*job, given.quiet);
}

}  // namespace

// CLI11 keeps references to the fields of `o` and fills them during the parse, so `o` must outlive
// it. The checks run there too: --chunk 0 ends as a parse error, before any routing.
void add_farm_options(CLI::App* render, ldw::farm_options& o) {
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
  render->add_flag("--farm-group", o.group,
                   "With --farm: let the output folder's group read the job's folder (its job "
                   "file and logs); by default only you can");
  render->add_option("--settings", o.settings,
                     "Render one task of a farm job from its job file (the job's script runs "
                     "this)");
}

int run_render_command(const ldw::render_options& given, const ldw::farm_options& o,
                       const std::function<int(const ldw::render_options&)>& render) {
  quiet() = given.quiet;
  // From here on the route's options count, not `given`, as routing may have changed them.
  ldw::result<ldw::render_route> routed =
      ldw::route_render(given, o, ldw::scheduler_environment::of_process());
  if (!routed) return fail(routed.error());
  const ldw::render_route& route = *routed;
  switch (route.to) {
    case ldw::render_route::kind::submit:
      return submit(route.render, o);
    // The thread count is named only when it is not 0, for example "task 3 of 10: frames 31-40 of
    // out.exr on 8 threads".
    case ldw::render_route::kind::task: {
      const ldw::render_options& s = route.render;
      note("task " + std::to_string(route.task) + " of " + std::to_string(route.tasks) +
           ": frames " + s.frames + " of " + s.out +
           (s.threads
                ? " on " + std::to_string(s.threads) + (s.threads == 1 ? " thread" : " threads")
                : ""));
      return render(s);
    }
    case ldw::render_route::kind::here:
      break;
  }
  return render(route.render);
}

}  // namespace ldw_cli
