// `ldwarp render` and the farm: the options that split a render into tasks, and where a render
// goes with them. Here as a whole, one chunk of its frames here (for any queue's array job, --chunk
// N --task I), one task of a farm job here (--settings, as the job's script runs it), or to Slurm
// as one job array (--farm slurm, farm/submit.h).
#ifndef LDWARP_FARM_COMMAND_H
#define LDWARP_FARM_COMMAND_H

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"
#include "shot/render_options.h"

namespace ldw {

struct farm_options {
  std::string farm;  // "slurm", or empty: render here
  int chunk = 0;     // frames per task; 0: not given
  std::string task;  // chunk to render here, from 0; empty: not given
  std::string partition;
  bool wait = false;
  bool force = false;
  bool group = false;    // the job's folder readable by the output folder's group
  std::string settings;  // a farm job file: render one of its tasks
};

// What a task learns from the queue that runs it (unset: not in the environment).
struct scheduler_environment {
  std::optional<std::string> array_task_id;  // SLURM_ARRAY_TASK_ID
  std::optional<std::string> cpus_per_task;  // SLURM_CPUS_PER_TASK
  std::optional<std::string> cpus_on_node;   // SLURM_CPUS_ON_NODE

  // This process's.
  static scheduler_environment of_process();
};

// Where a render command goes.
struct render_route {
  enum class kind {
    here,    // render `render` here: the whole, or a chunk of it
    task,    // render `render` here, task `task` of a farm job of `tasks` tasks
    submit,  // submit `render` to the farm (submit_job)
  };
  kind to = kind::here;
  render_options render;
  int task = 0;
  std::size_t tasks = 0;
};

// Where `given` goes with `options`: the options are checked against each other, a task's frames
// are found in its job file or its chunk, and its threads come from the queue's CPUs. A task of a
// farm job makes the job's folder the working folder of the process.
result<render_route> route_render(const render_options& given, const farm_options& options,
                                          const scheduler_environment& environment);

}  // namespace ldw

#endif  // LDWARP_FARM_COMMAND_H
