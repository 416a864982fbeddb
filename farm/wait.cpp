#include "farm/wait.h"

#include <chrono>
#include <map>
#include <thread>

#include "farm/outputs.h"
#include "farm/slurm.h"

namespace ldw {

namespace {

// How often the queue is asked and the outputs looked at.
constexpr std::chrono::milliseconds poll_interval{1000};
constexpr int max_queue_errors = 10;

}  // namespace

result<std::vector<failed_task>> wait_for_job(
    submitted_job& job, const std::function<void(int frame, const std::string& path)>& frame_done) {
  std::map<int, frame_output*> by_frame;
  for (frame_output& f : job.outputs)
    by_frame[f.frame] = &f;
  std::map<int, std::string> states;
  int queue_errors = 0;
  for (;;) {
    result<std::map<int, std::string>> now = array_task_states(job.id);
    if (!now) {
      // A busy controller can time out now and then; only a lasting failure ends the wait.
      if (++queue_errors < max_queue_errors) {
        std::this_thread::sleep_for(poll_interval);
        continue;
      }
      return error{now.message() + " (job " + job.id + " goes on in the queue)"};
    }
    queue_errors = 0;
    for (const auto& [task, state] : *now)
      states[task] = state;
    bool active = false;
    for (const auto& [task, state] : *now)
      active = active || task_state_active(state);
    // Outputs are looked at after the queue, so that a job seen ended has all its frames on disk.
    for (frame_output& f : job.outputs)
      if (!f.done && output_complete(f.path, f.shape)) {
        f.done = true;
        frame_done(f.frame, f.path);
      }
    if (!active) break;
    std::this_thread::sleep_for(poll_interval);
  }

  std::vector<failed_task> failed;
  for (std::size_t t = 0; t < job.tasks.size(); ++t) {
    failed_task task;
    task.index = t;
    task.frames = job.tasks[t];
    for (int frame : job.tasks[t])
      if (!by_frame[frame]->done) task.missing.push_back(frame);
    if (task.missing.empty()) continue;
    auto it = states.find(int(t));
    task.state = it != states.end() ? it->second : "ended";
    task.log = task_log_path(job.folder, int(t));
    failed.push_back(std::move(task));
  }
  return failed;
}

}  // namespace ldw
