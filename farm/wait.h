// Waiting for a submitted job (render --farm slurm --wait): its frames as their outputs become
// complete, and the tasks that ended without all of theirs.
#ifndef LDWARP_FARM_WAIT_H
#define LDWARP_FARM_WAIT_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "farm/submit.h"

namespace ldw {

// A task that ended without some of its frames.
struct failed_task {
  std::size_t index = 0;
  std::vector<int> frames;   // all of the task's
  std::vector<int> missing;  // those without a complete output
  std::string state;         // Slurm's last word on it ("FAILED", ...), or "ended"
  std::string log;
};

// Asks the queue about `job` every second and looks at its outputs, until no task is queued or
// running; `frame_done(frame, path)` hears of each output once it is complete, and marks it done
// in job.outputs. The tasks that ended without all their frames, in order; an error when the queue
// could not be asked for a while (the job goes on in the queue).
result<std::vector<failed_task>> wait_for_job(
    submitted_job& job, const std::function<void(int frame, const std::string& path)>& frame_done);

}  // namespace ldw

#endif  // LDWARP_FARM_WAIT_H
