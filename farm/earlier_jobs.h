// The jobs submitted earlier for the same outputs: whether one is still in the queue, and the
// options in which the last one differs from a render asked for now.
#ifndef LDWARP_FARM_EARLIER_JOBS_H
#define LDWARP_FARM_EARLIER_JOBS_H

#include <string>
#include <vector>

#include "base/result.h"
#include "farm/job_file.h"

namespace ldw {

struct earlier_job {
  std::string id;
  farm_job job;
};

// The jobs in <output_folder>/.ldwarp-farm that rendered the pattern `out_pattern` as given in the
// folder `dir`, oldest first (Slurm's ids grow). Job folders without an id or a readable job file
// are passed over.
std::vector<earlier_job> earlier_jobs(const std::string& output_folder, const std::string& dir,
                                      const std::string& out_pattern);

// An error when Slurm still runs or holds a task of one of `jobs`: a second job would write the
// same frames.
status check_none_active(const std::vector<earlier_job>& jobs, const std::string& out);

// The options in which `before` differs from `now`, given in the folder `dir`, by their labels
// ("params, overscan"); empty when none does. Only the options that bear on the pixels count
// (render_option::sameness).
std::string changed_options(const farm_job& before, const std::string& dir,
                            const render_options& now);

}  // namespace ldw

#endif  // LDWARP_FARM_EARLIER_JOBS_H
