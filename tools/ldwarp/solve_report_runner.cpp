/*
 * Finds the report script and a Python to run it, starts them as a child process and waits for its
 * end. run_report_script asks the two finders, builds the argument list and turns each way the
 * child can fail into an error of kind internal. The finders return a choice without promising
 * that it can run; the script's existence is checked before the start, while a bad interpreter
 * shows up in the spawn or the exit status.
 */
#include "solve_report_runner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

// POSIX leaves this declaration to the program; passing it on gives the script this process's
// environment.
extern char** environ;

namespace {

// readlink adds no terminating NUL, so the string is built from its count. If the link cannot be
// read, the current folder stands in.
std::filesystem::path executable_folder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::filesystem::path(std::string(buf, std::size_t(n))).parent_path()
               : std::filesystem::current_path();
}

// A failure of the script or of starting it: the tool's own program failed, not the user's input.
ldw::error internal(std::string message) {
  return ldw::error{std::move(message), ldw::error_kind::internal};
}

}  // namespace

// A variable set to the empty string counts as unset.
std::string solve_report_script() {
  if (const char* set = std::getenv("LDWARP_REPORT_SCRIPT"); set != nullptr && *set != '\0')
    return set;
  const std::filesystem::path dir = executable_folder();
  const std::filesystem::path beside = dir / "solve_report.py";
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return beside.string();
  return (dir / LDW_REPORT_DIR_FROM_BIN / "solve_report.py").lexically_normal().string();
}

std::string report_python() {
  if (const char* set = std::getenv("LDWARP_PYTHON"); set != nullptr && *set != '\0') return set;
  std::error_code ec;
  if (std::filesystem::exists(LDW_REPORT_PYTHON, ec)) return LDW_REPORT_PYTHON;
  return "python3";
}

ldw::status run_report_script(const std::string& data_json, const std::string& html,
                              const std::string& png_dir) {
  const std::string python = report_python();
  const std::string script = solve_report_script();
  std::error_code ec;
  if (!std::filesystem::exists(script, ec))
    return internal("the report script \"" + script + "\" is not there");
  std::vector<std::string> args = {python, script, data_json};
  if (!html.empty()) args.insert(args.end(), {"--html", html});
  if (!png_dir.empty()) args.insert(args.end(), {"--png-dir", png_dir});
  // These pointers lead into the strings of `args`, which must not change or go away before the
  // spawn.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // A name without a slash is looked up on PATH; a path is run as it is.
  pid_t pid = 0;
  // The spawn calls return the error number itself, so the message uses `started`, not errno.
  const int started =
      python.find('/') == std::string::npos
          ? ::posix_spawnp(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ)
          : ::posix_spawn(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ);
  if (started != 0)
    return internal("cannot run the report's Python \"" + python + "\": " + std::strerror(started) +
                    " (LDWARP_PYTHON names another)");
  int raw = 0;
  // A signal may interrupt the wait; only then is it repeated.
  while (::waitpid(pid, &raw, 0) < 0)
    if (errno != EINTR)
      return internal("lost the report script: " + std::string(std::strerror(errno)));
  if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return {};
  // A spawn can report success and the child still exit with 127 when the program could not be
  // executed. A script that itself exits with 127 gets this message too.
  if (WIFEXITED(raw) && WEXITSTATUS(raw) == 127)
    return internal("cannot run the report's Python \"" + python +
                    "\" (LDWARP_PYTHON names another)");
  return internal("the report script failed (" +
                  (WIFEXITED(raw) ? "exit status " + std::to_string(WEXITSTATUS(raw))
                                  : "signal " + std::to_string(WTERMSIG(raw))) +
                  "); its messages are above");
}
