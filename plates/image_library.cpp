// Process-wide settings of the image library.
#include "plates/image_library.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <OpenImageIO/imageio.h>

namespace ldw {

namespace {

std::atomic<bool> threads_chosen{false};  // limit_image_library_threads() was called

// A limit under which threads can be refused: the process count (which does not hold for root)
// or the address space, where each thread's stack is mapped.
bool thread_limits_in_force() {
  rlimit r{};
  if (::geteuid() != 0 && ::getrlimit(RLIMIT_NPROC, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
    return true;
  return ::getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY;
}

// Threads of this process the system counts, -1 when it does not say.
int live_threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

// How many more threads the system gives this process now, up to `most`: counted by starting
// them, each held until all are counted, then let go. A joined thread still counts against the
// limit for a moment: the count is awaited (a little while at most) before anything else starts.
int threads_to_be_had(int most) {
  const int before = live_threads();
  std::mutex m;
  std::condition_variable counted;
  bool done = false;
  std::vector<std::thread> started;
  started.reserve(std::size_t(most));
  for (int i = 0; i < most; ++i) {
    try {
      started.emplace_back([&] {
        std::unique_lock<std::mutex> lock(m);
        counted.wait(lock, [&] { return done; });
      });
    } catch (const std::exception&) {
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  counted.notify_all();
  for (std::thread& t : started)
    t.join();
  for (int waited = 0; before > 0 && live_threads() > before && waited < 500; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return int(started.size());
}

// "threads" sizes the library's pool (threads - 1 beside the caller; 0: all cores) and is each
// file's default; OpenEXR keeps a pool of its own of `exr_threads` (0: all cores; -1: none, the
// caller decodes).
// The library makes its pool at the number of cores the first time it is asked, and only then
// resizes it: under a process-count limit the first step alone can be refused, and the library
// then waits for ever for threads that never started. Told the size beforehand in its variable, it
// makes the pool at that size. The variable is also its default: 0 puts back the process's.
void size_pools(int threads, int exr_threads) {
  static const std::optional<std::string> given = [] {
    const char* v = std::getenv("OPENIMAGEIO_THREADS");
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }();
  if (threads > 0)
    ::setenv("OPENIMAGEIO_THREADS", std::to_string(threads).c_str(), 1);
  else if (given)
    ::setenv("OPENIMAGEIO_THREADS", given->c_str(), 1);
  else
    ::unsetenv("OPENIMAGEIO_THREADS");
  OIIO::attribute("threads", threads);
  OIIO::attribute("exr_threads", exr_threads);
}

// Under a limit, and short of the threads the defaults take (about a thread a core for each of the
// library's pool and OpenEXR's, as many again for the process pool and its tasks beside), the
// library's pool gets a third of what the system gives, at most `threads` (0: all cores), and is
// made now, before the process pool grows; it cannot be made with fewer than one thread.
// OpenEXR's pool, which the library makes only when it opens its first file (by then the process
// pool may hold every thread), gets none: its files are decoded and encoded by the threads that
// read and write them, several frames at a time. False, and nothing done, where the system gives
// what the defaults take.
bool fit_pools(int threads) {
  if (!thread_limits_in_force()) return false;
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  const int wanted = 4 * cores;
  const int can = threads_to_be_had(wanted);
  if (can >= wanted) return false;
  size_pools(std::min(threads > 0 ? threads : cores, std::max(1, can / 3)), -1);
  return true;
}

}  // namespace

void fit_image_library_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!threads_chosen.load()) fit_pools(0);
  });
}

status limit_image_library_threads(int threads) {
  if (threads < 0)
    return error{"threads must be at least 1 (or 0 for all cores), not " + std::to_string(threads)};
  threads_chosen = true;
  if (!fit_pools(threads)) size_pools(threads, threads);
  return {};
}

image_library_threads image_library_thread_settings() {
  image_library_threads t;
  OIIO::getattribute("threads", t.threads);
  OIIO::getattribute("exr_threads", t.exr_threads);
  return t;
}

void restore_image_library_threads(const image_library_threads& saved) {
  OIIO::attribute("threads", saved.threads);
  OIIO::attribute("exr_threads", saved.exr_threads);
}

}  // namespace ldw
