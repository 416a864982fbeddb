/*
 * Talks to Slurm through its command-line programs and fixes the file names inside a job folder.
 * submit_array builds the sbatch call, runs it and extracts the job id, which array_task_states
 * later hands to squeue; task_state_active then interprets the states it returns. The array index
 * links everything: it selects the frame list in the job file, names the task's log and is the key
 * of the state map.
 */
#include "farm/slurm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "farm/process.h"
#include "plates/atomic_write.h"

namespace ldw {

namespace fs = std::filesystem;

// exec replaces the shell, so Slurm sees the program's own exit status and signals. The quotes
// keep paths with spaces in one piece.
const char* const slurm_job_script =
    "#!/bin/sh\n"
    "# One task of an ldwarp farm render. The executable and the job file are this script's two\n"
    "# arguments; SLURM_ARRAY_TASK_ID says which of the job's frame lists the task renders.\n"
    "exec \"$1\" render --settings \"$2\"\n";

namespace {

// Also trims trailing spaces and carriage returns, so that output can be compared and quoted in
// messages. Text without a newline is taken whole.
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
    line.pop_back();
  return line;
}

std::string percent_escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

}  // namespace

// Bytes of 0x80 and above, as in UTF-8 names, pass: the cast keeps a signed char from making them
// look like control characters.
status check_job_folder_name(const std::string& folder) {
  for (char c : folder)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return error{"Slurm cannot write the logs of a job in \"" + folder +
                   "\": a backslash or a control character in a folder's name turns off or "
                   "breaks its log file names"};
  return {};
}

status write_job_file(const std::string& path, const std::string& text, int mode) {
  return write_file_atomically(path, text, mode);
}

std::string job_file_path(const std::string& job_folder) {
  return (fs::path(job_folder) / "settings.json").string();
}
std::string job_script_path(const std::string& job_folder) {
  return (fs::path(job_folder) / "job.sh").string();
}
std::string job_id_path(const std::string& job_folder) {
  return (fs::path(job_folder) / "job-id").string();
}
// Must match the --output pattern in sbatch_command, where Slurm puts the task's index for %a.
std::string task_log_path(const std::string& job_folder, int task) {
  return (fs::path(job_folder) / ("task-" + std::to_string(task) + ".log")).string();
}

// Commas may separate names but not stand at an end or side by side: "a,b" passes, while ",a" and
// "a,,b" fail. The empty test comes first because front() and back() need a character.
status check_partition(const std::string& partition) {
  bool ok = !partition.empty() && partition.front() != ',' && partition.back() != ',' &&
            partition.find(",,") == std::string::npos;
  for (char c : partition)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-' || c == '.' || c == ',');
  if (!ok)
    return error{"--partition \"" + partition +
                 "\": expected a partition name (letters, digits, '_', '-', '.'), or several "
                 "separated by commas"};
  return {};
}

// Needs at least one task: 3 tasks give --array=0-2, matching indices 0 to 2 of the job file's
// lists. Only the log name is escaped, so a folder "/shots/50%" appears as "/shots/50%%" there and
// unchanged in --chdir.
std::vector<std::string> sbatch_command(const slurm_array& job) {
  std::vector<std::string> argv = {
      "sbatch",
      "--parsable",
      "--job-name=ldwarp-render",
      "--array=0-" + std::to_string(job.tasks - 1),
      "--chdir=" + job.job_folder,
      // sbatch reads '%' in a log file name as the start of a pattern, "%%" as a '%' itself.
      "--output=" + percent_escaped(job.job_folder) + "/task-%a.log",
  };
  if (!job.partition.empty()) argv.push_back("--partition=" + job.partition);
  if (job.cpus_per_task > 0) argv.push_back("--cpus-per-task=" + std::to_string(job.cpus_per_task));
  // Options end at the script; what follows reaches it as $1, the executable, and $2, the job
  // file.
  argv.push_back(job_script_path(job.job_folder));
  argv.push_back(job.ldwarp);
  argv.push_back(job_file_path(job.job_folder));
  return argv;
}

result<std::string> submit_array(const slurm_array& job) {
  result<program_output> run = run_program(sbatch_command(job));
  if (!run) return run.error();
  if (run->exit_code != 0) {
    std::string why = first_line(run->err);
    return error{"sbatch refused the job of " + std::to_string(job.tasks) +
                     (job.tasks == 1 ? " task" : " tasks") +
                     (why.empty() ? std::string() : ": " + why),
                 error_kind::internal};
  }
  // --parsable prints "ID" or "ID;CLUSTER".
  std::string id = first_line(run->out);
  // "1234;cluster" becomes "1234". Without a semicolon find returns npos and the whole line is
  // kept.
  id = id.substr(0, id.find(';'));
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
    return error{"sbatch printed no job id: \"" + first_line(run->out) + "\"",
                 error_kind::internal};
  return id;
}

// Asks for all states, so that ended tasks squeue still knows are listed too. An empty map is a
// normal answer and differs from an error, which means that the states could not be learned.
result<std::map<int, std::string>> array_task_states(const std::string& job_id) {
  result<program_output> run = run_program(
      {"squeue", "--noheader", "--array", "--states=all", "--jobs=" + job_id, "--format=%K|%T"});
  if (!run) return run.error();
  std::map<int, std::string> states;
  if (run->exit_code != 0) {
    // A job the controller no longer holds is not an error: it has ended.
    if (run->err.find("Invalid job id") != std::string::npos) return states;
    return error{"squeue failed: " + first_line(run->err), error_kind::internal};
  }
  std::istringstream lines(run->out);
  for (std::string line; std::getline(lines, line);) {
    // A line such as "3|RUNNING" is split at the bar into index 3 and its state; lines without a
    // bar are skipped.
    std::size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    std::string index = line.substr(0, bar), state = first_line(line.substr(bar + 1));
    // A line for several tasks at once ("0-5") is kept under -1, so that its state still counts.
    bool one = !index.empty() && index.size() < 10 &&
               index.find_first_not_of("0123456789") == std::string::npos;
    // At most nine digits reach stoi, so the number fits an int and the call cannot throw.
    states[one ? std::stoi(index) : -1] = state;
  }
  return states;
}

// Lists the ended states and treats everything else as active, including COMPLETING and names
// unknown here. A state not recognised thus counts as a task still at work, not as one that is
// finished.
bool task_state_active(const std::string& state) {
  static const char* const ended[] = {"COMPLETED",     "FAILED",       "CANCELLED", "TIMEOUT",
                                      "NODE_FAIL",     "PREEMPTED",    "BOOT_FAIL", "DEADLINE",
                                      "OUT_OF_MEMORY", "SPECIAL_EXIT", "REVOKED"};
  for (const char* e : ended)
    if (state == e) return false;
  return true;
}

}  // namespace ldw
