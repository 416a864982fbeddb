// A farm render on Slurm: the job's folder, its fixed script, submission of one job array with
// sbatch and the state of its tasks from squeue.
//
// Nothing the user typed is ever part of a script or a shell command. The script is the same text
// for every job; the ldwarp executable and the job file reach it as its two arguments, which
// sbatch hands on unchanged, and it runs `"$1" render --settings "$2"` (the task's index comes
// from SLURM_ARRAY_TASK_ID). sbatch itself is run as a program with one argument per option.
#ifndef LDWARP_FARM_SLURM_H
#define LDWARP_FARM_SLURM_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace ldw {

// The job script, the same for every job.
extern const char* const slurm_job_script;

// Whether sbatch can name log files in `folder`: it reads a backslash anywhere in a log file name
// as "no patterns" (so every task would write the same log), and its names hold no control
// characters.
status check_job_folder_name(const std::string& folder);

// Writes `text` to `path` atomically, with the mode `mode` (job_file_mode, farm/job_folder.h).
status write_job_file(const std::string& path, const std::string& text, int mode);

std::string job_file_path(const std::string& job_folder);            // settings.json
std::string job_script_path(const std::string& job_folder);          // job.sh
std::string job_id_path(const std::string& job_folder);              // job-id: the id, once queued
std::string task_log_path(const std::string& job_folder, int task);  // task-<I>.log

// Partition names are letters, digits, '_', '-' and '.', and several of them are separated by
// commas.
status check_partition(const std::string& partition);

struct slurm_array {
  std::string job_folder;  // holds the job file and script; the tasks' working folder and logs
  std::string ldwarp;      // absolute path of the executable the tasks run
  std::size_t tasks = 0;
  std::string partition;  // empty: the cluster's default
  int cpus_per_task = 0;  // 0: the cluster's default
};

// The arguments of sbatch for `job`, program name first.
std::vector<std::string> sbatch_command(const slurm_array& job);

// Submits `job`; its job id (digits).
result<std::string> submit_array(const slurm_array& job);

// The state of every task of array job `job_id` that Slurm still knows (PENDING, RUNNING,
// COMPLETED, CANCELLED, FAILED, ...), by task index (-1 for a line squeue gives several tasks);
// empty once the controller has forgotten the job.
result<std::map<int, std::string>> array_task_states(const std::string& job_id);

// Whether a task in `state` is still queued or running.
bool task_state_active(const std::string& state);

}  // namespace ldw

#endif  // LDWARP_FARM_SLURM_H
