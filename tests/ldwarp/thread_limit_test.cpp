// Work under a process-count limit, as on farm nodes and in containers: the system refuses threads
// for real, and the pool and ldwarp go on with those they have.
//
// Each case runs a program in a child that becomes a user of its own (a fresh uid: the limit counts
// every process and thread of the user, and does not hold for root) and lowers RLIMIT_NPROC, so
// thread creation fails with EAGAIN past the limit. It needs root to change users; otherwise the
// case is skipped.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>

#include "tests/support/test_files.h"

namespace {

struct child_outcome {
  bool exited = false;
  int code = -1;    // when exited
  int signal = 0;   // when killed
  std::string err;  // its standard error
};

// Runs the program `argv` in a child process under a user of its own limited to `tasks`
// processes and threads (the child included), its standard output discarded. False (and nothing
// run) when the user cannot be changed. The program is started afresh (exec): a fork of this
// process, whose libraries run threads of their own, may not start threads under every sanitizer.
// Whether a user other than the owner may run `path`: every folder above it searchable by others,
// the file executable by them (a build under /root is not).
bool runnable_by_others(const std::string& path) {
  std::string at = path;
  struct stat st {};
  if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  while (true) {
    const std::size_t slash = at.find_last_of('/');
    if (slash == std::string::npos) return true;
    at = slash == 0 ? "/" : at.substr(0, slash);
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == "/") return true;
  }
}

bool run_limited(int tasks, std::vector<std::string> argv, child_outcome* out) {
  if (::geteuid() != 0) return false;
  if (!runnable_by_others(argv.front())) return false;
  // Fresh per test process: nothing else runs under it.
  const uid_t uid = uid_t(3000000000u + unsigned(::getpid()) % 1000000u);
  std::vector<char*> args;
  for (std::string& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) return false;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(err_pipe[0]);
    ::dup2(err_pipe[1], STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    const rlimit limit{rlim_t(tasks), rlim_t(tasks)};
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0 ||
        ::setrlimit(RLIMIT_NPROC, &limit) != 0) {
      std::fprintf(stderr, "cannot become a limited user: %s\n", std::strerror(errno));
      ::_exit(125);
    }
    // The leak check at exit stops the process from a thread of its own, which the limit may
    // refuse as well: it is the sanitizer's, not the program's.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
    ::alarm(120);  // a hang ends in SIGALRM
    ::execv(args[0], args.data());
    ::_exit(126);
  }
  ::close(err_pipe[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(err_pipe[0], buf, sizeof buf)) > 0)
    out->err.append(buf, std::size_t(n));
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out->exited = WIFEXITED(status);
  out->code = out->exited ? WEXITSTATUS(status) : -1;
  out->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

// How often the pool's notice appears in `err`.
int notices(const std::string& err) {
  int count = 0;
  for (std::size_t at = err.find("the system refused a new thread"); at != std::string::npos;
       at = err.find("the system refused a new thread", at + 1))
    ++count;
  return count;
}

// The process pool of a child (thread_limit_pool_child.cpp) at 1 task (the caller alone) and at
// 3 (two workers): its checks hold, and the refusal is told once.
TEST(ThreadLimit, ThePoolWorksWithTheThreadsTheSystemGives) {
  for (const int tasks : {1, 3}) {
    SCOPED_TRACE(tasks);
    child_outcome child;
    if (!run_limited(tasks, {POOL_CHILD_EXE, std::to_string(tasks)}, &child))
      GTEST_SKIP() << "needs root, to run as a user whose process count is limited, and a build that "
                       "other users can reach";
    EXPECT_EQ(child.signal, 0) << child.err;
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.code, 0) << "the check that failed; " << child.err;
    EXPECT_EQ(notices(child.err), 1) << child.err;
  }
}

class ThreadLimitTool : public test_files::folder_test {
 protected:
  ThreadLimitTool() : folder_test("ldwarp_thread_limit_") {}

  // ldwarp with `args` under a limit of `tasks` (0: none).
  child_outcome ldwarp(int tasks, const std::vector<std::string>& args, bool* ran) {
    child_outcome child;
    std::vector<std::string> argv{LDWARP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    *ran = run_limited(tasks == 0 ? 4096 : tasks, argv, &child);
    return child;
  }
};

// Renders of a small sequence under limits that leave ldwarp's pool from no worker to a few: no
// signal, exit 0, the pool's notice once, and the files of the same render without the limit byte
// for byte. In PNG and OpenEXR on all cores (frames read ahead and written behind on the pool, rows
// rendered on it), and with --threads 3. The image library's pools had to be sized to what the
// system gives before the pool grew: made at the number of cores, or later, they were refused, and
// the library waited for ever, ended the process or failed the file.
TEST_F(ThreadLimitTool, ARenderUnderAProcessLimitGivesTheSameFiles) {
  ::chmod(dir.c_str(), 0777);  // the limited user writes here
  OIIO::ImageSpec spec(61, 37, 4, OIIO::TypeDesc::UINT8);
  spec.alpha_channel = 3;
  std::vector<unsigned char> px(std::size_t(61) * 37 * 4);
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = static_cast<unsigned char>((i * 37) % 251);
  for (const char* ext : {".png", ".exr"})
    for (int f = 1; f <= 3; ++f) {
      const std::string name = path("in." + std::to_string(f) + ext);
      OIIO::ImageSpec file_spec = spec;
      if (std::string(ext) == ".exr") file_spec.set_format(OIIO::TypeDesc::HALF);
      auto out = OIIO::ImageOutput::create(name);
      ASSERT_TRUE(out && out->open(name, file_spec) &&
                  out->write_image(OIIO::TypeDesc::UINT8, px.data()))
          << OIIO::geterror();
      out->close();
    }
  auto render = [&](const std::string& ext, const std::string& out,
                    const std::vector<std::string>& more) {
    std::vector<std::string> args{"render", path("in.#" + ext), path(out + ".#" + ext), "--frames",
                                  "1-3",    "--param",          "Distortion=0.1",       "-q"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };

  // The fewest tasks ldwarp starts with at all: the libraries it loads start threads of their own
  // before main, and one that is refused ends the process there, not ours to mend; the image
  // library's pool cannot be made with fewer than one.
  bool ran = false;
  int base = 0;
  for (int tasks = 1; tasks <= 32 && base == 0; ++tasks) {
    const child_outcome about = ldwarp(tasks, {"about"}, &ran);
    if (!ran) GTEST_SKIP() << "needs root, to run as a user whose process count is limited, and a build that "
                       "other users can reach";
    if (about.exited && about.code == 0) base = tasks;
  }
  ASSERT_GT(base, 0) << "ldwarp does not start under 32 tasks";

  struct Case {
    const char* what;
    const char* ext;
    std::vector<std::string> options;
    int extra;  // tasks beyond the fewest it starts with
  };
  const Case cases[] = {
      {"PNG, all cores, no worker", ".png", {}, 0},
      {"PNG, all cores, one worker", ".png", {}, 1},
      {"PNG, all cores, three workers", ".png", {}, 3},
      {"OpenEXR, all cores, three workers", ".exr", {}, 3},
      // The image library lets its one thread go after a while: the pool may get it.
      {"OpenEXR, 3 threads, at most one worker", ".exr", {"--threads", "3"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag =
        std::string(c.ext + 1) + std::to_string(c.extra) + "_" + std::to_string(c.options.size());
    const std::string free_name = "free_" + tag;
    const child_outcome free_run = ldwarp(0, render(c.ext, free_name, c.options), &ran);
    ASSERT_TRUE(free_run.exited && free_run.code == 0) << free_run.err;
    const std::string out = "limited_" + tag;
    const child_outcome limited = ldwarp(base + c.extra, render(c.ext, out, c.options), &ran);
    EXPECT_EQ(limited.signal, 0) << limited.err;
    ASSERT_TRUE(limited.exited) << limited.err;
    EXPECT_EQ(limited.code, 0) << limited.err;
    EXPECT_EQ(notices(limited.err), 1) << limited.err;
    for (int f = 1; f <= 3; ++f) {
      const std::string want =
          test_files::file_text(path(free_name + "." + std::to_string(f) + c.ext));
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(test_files::file_text(path(out + "." + std::to_string(f) + c.ext)) == want)
          << "frame " << f << " differs from the render without the limit";
    }
  }
}

}  // namespace
