/*
 * Starts a program with its output and error streams on two pipes, drains both together until they
 * end, and then collects its exit status. Reading comes before waiting, because a program that
 * fills a pipe nobody reads would block and never exit.
 */
#include "farm/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ldw {

namespace {

// Closes whatever ends are still open on every return path; -1 marks an end that is already
// closed.
struct pipe_pair {
  int fd[2] = {-1, -1};
  ~pipe_pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

result<program_output> run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return error{"no program to run"};
  pipe_pair out, err;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
    const int why = errno;
    return file_error("cannot run " + argv[0] + ": " + std::strerror(why), "", why);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The pipe ends are close-on-exec, but their duplicates at 1 and 2 are not, so the program keeps
  // just those.
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return file_error("cannot run " + argv[0] + ": " + std::strerror(spawned) +
                          (spawned == ENOENT ? " (is it installed and on PATH?)" : ""),
                      argv[0], spawned);
  // The parent's write ends must go, or the reads below would never see the end of the streams.
  out.close_end(1);
  err.close_end(1);

  program_output result;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, std::size_t(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores a negative descriptor, so a finished stream drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; an end by signal 9 gives 137.
  result.exit_code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return result;
}

}  // namespace ldw
