// A render submitted to Slurm as one job array (render --farm slurm): the checks before anything is
// queued, the frames whose outputs are complete already, the job's folder with its job file, its
// copy of the lens file and its script, and sbatch.
#ifndef LDWARP_FARM_SUBMIT_H
#define LDWARP_FARM_SUBMIT_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "farm/command.h"
#include "farm/outputs.h"
#include "shot/render_options.h"

namespace ldw {

// A frame of a job: its output and the shape that makes that output complete.
struct frame_output {
  int frame = 0;
  std::string path;  // absolute
  output_shape shape;
  bool done = false;
};

struct submitted_job {
  std::string id;      // Slurm's job id; empty when every output was complete and nothing queued
  std::string folder;  // the job file, the script and the tasks' logs
  int chunk = 0;       // frames per task
  std::vector<std::vector<int>> tasks;
  std::vector<frame_output> outputs;  // the frames queued, in order
  std::size_t frames = 0;             // of the frame list
  std::size_t complete = 0;           // of those, complete already (not queued unless --force)
};

// Submits the render `given` with `options` (options.farm "slurm"): every input must be there and
// the effect must take the parameters before anything is queued, and the outputs that are complete
// already are left alone. The tasks run `executable` (absolute: this ldwarp). `warning` hears what
// does not stop the submission: an earlier job for the same outputs with other options, a job id
// that could not be kept in the job's folder. On an error nothing stays queued or on disk.
result<submitted_job> submit_job(const render_options& given, const farm_options& options,
                                 const std::string& executable,
                                 const std::function<void(const std::string&)>& warning);

}  // namespace ldw

#endif  // LDWARP_FARM_SUBMIT_H
