/*
 * Sets up what a farm submission leaves on disk and verifies it again when a task starts.
 * farm_folder comes first, because the lock file and the job folders are placed inside the path it
 * returns. identify_module turns the effect module into a size and a digest at submission, and
 * check_module repeats that work later and compares. read_trusted_job ties the task's side
 * together: folder, job file, module, then lens, stopping at the first failure. Nothing is shared
 * in memory between these calls; they meet through paths, file modes and an flock.
 */
#include "farm/job_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <openssl/evp.h>

#include "base/file_read.h"
#include "farm/slurm.h"
#include "lens_files/param_values.h"

namespace ldw {

namespace {

namespace fs = std::filesystem;

std::string in_quotes(const std::string& path) {
  return "\"" + path + "\"";
}

// Execute permission on a folder is what lets its files be opened by name, so the group gets 5
// (read and enter) and never 2 (write).
int folder_mode(job_readers readers) {
  return readers == job_readers::group ? 0750 : 0700;
}

// Gives the folder `path` exactly the mode of `readers` and, for the group, the group of the
// output folder `group_of`.
status set_readers(const std::string& path, job_readers readers, const std::string& group_of,
                   const std::string& what) {
  // mkdir's mode is reduced by the umask, while chmod's is not: with a umask of 077 a folder asked
  // for as 0750 would come out as 0700. Setting the mode here makes it exact.
  if (::chmod(path.c_str(), mode_t(folder_mode(readers))) != 0) {
    // errno is copied before the message is built, since the string work may itself change it.
    const int why = errno;
    return file_error("cannot set the mode of " + what + ": " + std::strerror(why), path, why);
  }
  if (readers != job_readers::group) return {};
  struct stat st {};
  // uid_t(-1) tells chown to leave the owner alone, so just the group changes. The group is read
  // from the output folder, which makes those who share the outputs the ones who can read the job.
  if (::stat(group_of.c_str(), &st) != 0 || ::chown(path.c_str(), uid_t(-1), st.st_gid) != 0) {
    const int why = errno;
    return file_error("cannot give " + what + " the group of " + in_quotes(group_of) + ": " +
                          std::strerror(why),
                      path, why);
  }
  return {};
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  std::string text;
  // Two digits and the terminating null. The zero padding in the format matters: byte 0x0a must
  // give "0a", or digests would vary in length and be ambiguous.
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    text += two;
  }
  return text;
}

}  // namespace

// Tries to make the folder and looks at an existing one only after mkdir reports EEXIST, so two
// first submissions at once both succeed: one makes it, the other checks it.
result<std::string> farm_folder(const std::string& output_folder, job_readers readers) {
  const std::string base = (fs::path(output_folder) / ".ldwarp-farm").string();
  // Tested before anything is made, so a path that Slurm cannot use for logs leaves no folder
  // behind.
  if (status s = check_job_folder_name(base); !s) return s.error();
  const std::string what = "the farm's folder " + in_quotes(base);
  // Starts at 0700 whatever `readers` says; the group is let in by set_readers afterwards, so the
  // folder is never wider than asked in between.
  if (::mkdir(base.c_str(), 0700) == 0) {
    if (status s = set_readers(base, readers, output_folder, what); !s) return s.error();
    return base;
  }
  if (const int why = errno; why != EEXIST)
    return file_error("cannot make " + what + ": " + std::strerror(why), base, why);
  // Must precede set_readers: chmod and stat follow symbolic links, so the path has to be known as
  // this user's own folder before its mode is changed.
  if (status s = check_own_folder(base, what); !s) return s.error();
  // An existing folder is opened to the group on request but not narrowed again: with
  // job_readers::user its present mode stays, as earlier jobs in it may be meant for the group.
  if (readers == job_readers::group)
    if (status s = set_readers(base, readers, output_folder, what); !s) return s.error();
  return base;
}

// The name is built from UTC time and process id, such as job-20250102-030405-4321. mkdir both
// tests and claims it in one step, so two submissions cannot end up with the same folder.
result<std::string> create_job_folder(const std::string& farm, job_readers readers) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  // `farm` is expected as farm_folder returns it, directly inside the output folder; its parent
  // therefore supplies the group for set_readers.
  const std::string output_folder = fs::path(farm).parent_path().string();
  // The first try has no suffix, the next ones end in -1, -2 and so on up to -999. The time stamp
  // is not renewed between tries.
  for (int n = 0; n < 1000; ++n) {
    const std::string folder =
        (fs::path(farm) / ("job-" + std::string(stamp) + "-" + std::to_string(::getpid()) +
                           (n ? "-" + std::to_string(n) : "")))
            .string();
    if (::mkdir(folder.c_str(), 0700) == 0) {
      // On failure the still empty folder is removed again, so no job folder with the wrong
      // readers stays behind. The error already held in `s` is the one reported.
      status s = set_readers(folder, readers, output_folder, "the job folder " + in_quotes(folder));
      if (!s) {
        ::rmdir(folder.c_str());
        return s.error();
      }
      return folder;
    }
    // Only a name already taken is worth another try; a full disk or a missing permission would
    // fail the same way 1000 times.
    const int why = errno;
    if (why != EEXIST)
      return file_error("cannot make the job folder " + in_quotes(folder) + ": " + std::strerror(why),
                        folder, why);
  }
  return file_error("cannot make a new job folder in " + in_quotes(farm), farm, EEXIST);
}

// Files follow the folder's choice of readers: the group may read, and run where `executable` is
// set, but not write.
int job_file_mode(job_readers readers, bool executable) {
  if (readers == job_readers::group) return executable ? 0750 : 0640;
  return executable ? 0700 : 0600;
}

// A lock that was moved from holds -1 and closes nothing, so the descriptor is closed once, by its
// last owner. The lock file itself stays: removing it could let two submissions lock different
// files under one name.
submission_lock::~submission_lock() {
  if (fd_ >= 0) ::close(fd_);  // which lets go of the lock
}

std::string submission_lock_path(const std::string& farm, const std::string& out_pattern) {
  // FNV-1a: a short, stable name for the pattern, which may be long or hold any character.
  std::uint64_t h = 14695981039346656037ull;
  // The bytes are taken as unsigned, since a negative char would be sign-extended and flip the
  // upper bits of the hash. Every submission must get the same name from the same pattern, or they
  // would not exclude each other.
  for (unsigned char c : out_pattern) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[40];
  // Always 16 digits, zero-padded, so the name has 28 characters and fits the buffer.
  std::snprintf(name, sizeof name, "submit-%016llx.lock", static_cast<unsigned long long>(h));
  return (fs::path(farm) / name).string();
}

result<submission_lock> submission_lock::take(const std::string& farm,
                                              const std::string& out_pattern,
                                              const std::string& out) {
  const std::string path = submission_lock_path(farm, out_pattern);
  // O_NOFOLLOW refuses a symbolic link under the lock's name. O_CLOEXEC matters for the lock too:
  // flock belongs to the open file, so a child program that inherited the descriptor could keep it
  // held after this process lets go.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int why = errno;
    return file_error("cannot open the farm's lock " + in_quotes(path) + ": " + std::strerror(why),
                      path, why);
  }
  // Owns the descriptor from here on, so each return below closes it.
  submission_lock lock(fd);
  struct stat st {};
  // Checks the opened descriptor, not the path, so the file examined is the one that gets locked.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      !trust_problem(st.st_uid, st.st_mode, file_trust::own).empty())
    return error{"the farm's lock " + in_quotes(path) +
                     " is not a file of yours alone; remove it and submit again",
                 error_kind::permission_denied, path};
  // Does not wait for the holder. An interrupted call is repeated; EWOULDBLOCK means that someone
  // else has the lock and becomes an error for the user.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    if (why == EINTR) continue;
    if (why == EWOULDBLOCK)
      return error{"another submission for " + in_quotes(out) +
                       " is being made at this moment; once it is queued, the same command "
                       "again submits the frames it left",
                   error_kind::invalid_argument, path, why};
    return file_error("cannot lock " + in_quotes(path) + ": " + std::strerror(why), path, why);
  }
  return lock;
}

// Size and digest come from one read into memory, so they describe the same bytes even if the file
// is replaced meanwhile. A SHA-256 of 32 bytes becomes 64 hexadecimal digits.
result<module_identity> identify_module(const std::string& path) {
  result<std::string> bytes = read_bounded_file(
      path, max_module_bytes, "cannot use the effect module " + in_quotes(path) + " on the farm",
      file_trust::own_or_root);
  if (!bytes) return bytes.error();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes->data(), bytes->size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return error{"cannot work out the SHA-256 of " + in_quotes(path), error_kind::internal, path};
  module_identity id;
  id.size = bytes->size();
  id.sha256 = hex(digest, length);
  return id;
}

// Reads and hashes the whole module again; a changed time stamp alone is therefore no difference,
// and a changed byte is one even when the size matches.
status check_module(const std::string& path, const module_identity& recorded) {
  result<module_identity> now = identify_module(path);
  if (!now) return now.error();
  if (!(*now == recorded))
    return error{"the effect module " + in_quotes(path) +
                     " is not the file this job was submitted with (its " +
                     (now->size != recorded.size ? "size" : "SHA-256") +
                     " differs); submit the job again to render with it",
                 error_kind::invalid_argument, path};
  return {};
}

result<farm_job> read_trusted_job(const std::string& job_file) {
  // An absolute path gives even a bare "settings.json" a parent folder to check. Normalising is
  // done on the text alone: /shot/a/../job/settings.json becomes /shot/job/settings.json.
  const fs::path file = fs::absolute(job_file).lexically_normal();
  const std::string folder = file.parent_path().string();
  // Comes before the file is opened: in a folder others can write to, the job file could be
  // exchanged between its check and its use.
  if (status s = check_own_folder(folder, "the job's folder " + in_quotes(folder)); !s)
    return s.error();
  result<farm_job> job = read_farm_job(file.string(), file_trust::own);
  if (!job) return job.error();
  // Without a recorded digest there is nothing to hold the module against, so the job is refused
  // rather than run unchecked.
  if (job->module.sha256.empty())
    return error{"farm job file " + in_quotes(file.string()) +
                     " records no identity of its effect module (an earlier ldwarp wrote it); "
                     "submit the job again",
                 error_kind::invalid_argument, file.string()};
  if (status s = check_module(job->render.plugin, job->module); !s) return s.error();
  // An empty lens path means that the job has no lens file, and both lens checks are skipped.
  if (!job->render.lens.empty()) {
    const std::string lens_folder = fs::path(job->render.lens).parent_path().string();
    if (status s = check_own_folder(lens_folder, "the folder " + in_quotes(lens_folder) +
                                                     " of the job's lens file");
        !s)
      return s.error();
    // The text read here is dropped; the read serves to apply the ownership and size checks before
    // the job is handed out.
    result<std::string> lens =
        read_bounded_file(job->render.lens, max_lens_file_bytes,
                          "cannot open lens file " + in_quotes(job->render.lens), file_trust::own);
    if (!lens) return lens.error();
  }
  return job;
}

}  // namespace ldw
