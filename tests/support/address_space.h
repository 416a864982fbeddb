// Limits on address space for tests of running out of memory: a program run in a child process
// under setrlimit(RLIMIT_AS), and this process's own soft limit lowered for a scope. Either keeps a
// failure from taking the machine. The sanitizers reserve terabytes of address space and end the
// process instead of letting an allocation fail, so these tests skip under them.
#ifndef TESTS_SUPPORT_ADDRESS_SPACE_H
#define TESTS_SUPPORT_ADDRESS_SPACE_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_memory {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes of address space this process maps now (VmSize).
inline std::uint64_t mapped_bytes() {
  const std::string status = read_text("/proc/self/status");
  const std::size_t at = status.find("VmSize:");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 7, nullptr, 10) * 1024;
}

// This process's soft address-space limit set to what it maps now plus `room`, for the object's
// lifetime; the hard limit is left alone, so the soft one can go back.
class address_space_limit {
 public:
  explicit address_space_limit(std::uint64_t room) {
    ::getrlimit(RLIMIT_AS, &saved_);
    rlimit r = saved_;
    r.rlim_cur = rlim_t(mapped_bytes() + room);
    ok_ = ::setrlimit(RLIMIT_AS, &r) == 0;
  }
  ~address_space_limit() { ::setrlimit(RLIMIT_AS, &saved_); }
  address_space_limit(const address_space_limit&) = delete;
  address_space_limit& operator=(const address_space_limit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

struct limited_run {
  int exit_status = -1;  // when it exited
  int signal = 0;        // the signal that ended it, 0 when it exited
  std::string out, err;
  double seconds = 0;
};

// Runs `argv` in `dir` under an address-space limit of `bytes` (none when 0), standard input
// empty, its output and errors kept in files beside `dir`.
inline limited_run run_with_address_space(const std::vector<std::string>& argv, std::uint64_t bytes,
                                          const std::string& dir) {
  const std::string out_path = dir + "/../limited_out.txt", err_path = dir + "/../limited_err.txt";
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only calls safe between fork and exec in a process with threads.
    const rlimit r{rlim_t(bytes), rlim_t(bytes)};
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(dir.c_str()) != 0 ||
        (bytes != 0 && ::setrlimit(RLIMIT_AS, &r) != 0))
      ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  limited_run r;
  int raw = 0;
  if (child < 0 || ::waitpid(child, &raw, 0) != child) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(raw)) r.exit_status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
  r.out = read_text(out_path);
  r.err = read_text(err_path);
  return r;
}

}  // namespace test_memory

#endif  // TESTS_SUPPORT_ADDRESS_SPACE_H
