// The render of one task here: a task of a farm job, from its job file (render --settings), or one
// chunk of a frame list for any queue's array job (render --chunk N --task I).
#ifndef LDWARP_FARM_TASK_RENDER_H
#define LDWARP_FARM_TASK_RENDER_H

#include "farm/command.h"
#include "shot/render_options.h"

namespace ldw {

// Task --task (else SLURM_ARRAY_TASK_ID) of the job file options.settings: the job's options with
// the task's frames and the queue's CPUs, and what `given` adds of the options a task may be given
// (render_option::entry::given_to_task). Every other option comes from the job file: one given
// here as well is a usage error. Makes the job's folder the working folder.
result<render_route> job_task_render(const render_options& given,
                                             const farm_options& options,
                                             const scheduler_environment& environment);

// Chunk --task (else SLURM_ARRAY_TASK_ID) of the frames of `given`, in chunks of --chunk frames;
// without --threads, the queue's CPUs.
result<render_options> chunk_render(const render_options& given,
                                            const farm_options& options,
                                            const scheduler_environment& environment);

}  // namespace ldw

#endif  // LDWARP_FARM_TASK_RENDER_H
