// The farm's trust boundary. A task runs as the user who submitted it and does what the files of
// its job say: its job file, its copy of the lens file and the effect module the job file names.
// So that no one else can make it run anything, every one of them must be this user's alone:
//
// - The farm's folder beside the outputs (.ldwarp-farm) and each job's folder in it are made for
//   this user only (0700), or readable by the output folder's group when asked (0750); an
//   existing one is used only when it is a folder of this user's that no one else can write to,
//   never through a symbolic link.
// - A task reads its job file and lens copy only from such a folder, as regular files of this
//   user's that no one else can write to, and loads the effect module only while it is the file
//   the submission recorded (its size and SHA-256), a file of this user's or root's that no one
//   else can write to.
// - Submissions for the same outputs take turns: each holds a lock in the farm's folder from
//   before it looks at the earlier jobs until its job is queued, and one that finds it held is
//   refused.
#ifndef LDWARP_FARM_JOB_FOLDER_H
#define LDWARP_FARM_JOB_FOLDER_H

#include <cstddef>
#include <string>

#include "base/result.h"
#include "farm/job_file.h"

namespace ldw {

// Who may read a job's folder besides its user.
enum class job_readers {
  user,   // 0700
  group,  // the output folder's group: 0750, files 0640
};

// <output_folder>/.ldwarp-farm, made if it is not there; an error when it cannot be made or fails
// the checks above.
result<std::string> farm_folder(const std::string& output_folder, job_readers readers);

// A new, empty folder for one job in the farm's folder `farm`: job-<time>-<pid>[-n].
result<std::string> create_job_folder(const std::string& farm, job_readers readers);

// The mode of a file of a job's folder, executable or not.
int job_file_mode(job_readers readers, bool executable);

// The lock of the submissions for the outputs `out_pattern` (absolute, normalised) in the farm's
// folder `farm`; held until it is destroyed.
class submission_lock {
 public:
  submission_lock(submission_lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  submission_lock& operator=(submission_lock&&) = delete;
  submission_lock(const submission_lock&) = delete;
  ~submission_lock();

  // Takes the lock, or fails at once, naming `out` (the pattern as given), when another
  // submission holds it.
  static result<submission_lock> take(const std::string& farm, const std::string& out_pattern,
                                      const std::string& out);

 private:
  explicit submission_lock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The lock file of `out_pattern` in `farm`: submit-<hash of the pattern>.lock.
std::string submission_lock_path(const std::string& farm, const std::string& out_pattern);

// The largest effect module read to be identified.
constexpr std::size_t max_module_bytes = std::size_t{512} << 20;

// The identity of the effect module at `path`, which must be a regular file (not a symbolic link)
// of this user's or root's that no one else can write to.
result<module_identity> identify_module(const std::string& path);

// An error unless the module at `path` passes identify_module's checks and is `recorded`.
status check_module(const std::string& path, const module_identity& recorded);

// The checks of a task before it reads anything of its job: the job file `job_file` must lie in a
// folder of this user's that no one else can write to. Then reads the job file (a regular file of
// this user's, no one else's to write), checks its lens copy the same way and its effect module
// against the identity it records.
result<farm_job> read_trusted_job(const std::string& job_file);

}  // namespace ldw

#endif  // LDWARP_FARM_JOB_FOLDER_H
