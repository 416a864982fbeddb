// How a frame list is split into the tasks of an array job, and what a task learns from its
// scheduler: which task it is and how many CPUs it was given.
#ifndef LDWARP_FARM_TASKS_H
#define LDWARP_FARM_TASKS_H

#include <string>
#include <vector>

#include "base/result.h"

namespace ldw {

// `frames` in order, in chunks of `chunk` frames (the last one shorter); chunk >= 1.
std::vector<std::vector<int>> split_frames(const std::vector<int>& frames, int chunk);

// A frame list text that parse_frame_list reads back as `frames`: runs of consecutive frames as
// "A-B", other frames alone, e.g. "1001-1010,1013".
std::string frame_list_text(const std::vector<int>& frames);

// A task index from its text (--task, or a scheduler's variable named `origin`): a whole number
// from 0 to count - 1, where count is the number of chunks.
result<int> parse_task_index(const std::string& text, const std::string& origin, std::size_t count);

// The CPUs a Slurm task may use: SLURM_CPUS_PER_TASK when the job asked for it, else
// SLURM_CPUS_ON_NODE (null: not set); 0 when neither is a positive whole number.
int allocated_cpus(const char* cpus_per_task, const char* cpus_on_node);

}  // namespace ldw

#endif  // LDWARP_FARM_TASKS_H
