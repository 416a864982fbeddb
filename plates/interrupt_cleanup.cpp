#include "plates/interrupt_cleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace ldw {
namespace {

// A slot is free (0), being filled or emptied by the thread that claimed it (1), or names a file
// (2). The claiming thread writes the path before it publishes 2 with release ordering; the handler
// reads the state with acquire ordering and the path only when it sees 2.
struct slot {
  std::atomic<int> state{0};
  char path[4096];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads slot states");

slot slots[watched_temp_file::max_watched];

extern "C" void remove_temp_files_and_die(int sig) {
  for (slot& s : slots)
    if (s.state.load(std::memory_order_acquire) == 2) ::unlink(s.path);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

watched_temp_file::watched_temp_file(const std::string& path) {
  if (path.size() >= sizeof slots[0].path) return;
  for (int i = 0; i < max_watched; ++i) {
    int expected = 0;
    if (!slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(2, std::memory_order_release);
    slot_ = i;
    return;
  }
}

void watched_temp_file::release() {
  if (slot_ < 0) return;
  slots[slot_].state.store(0, std::memory_order_release);
  slot_ = -1;
}

void install_interrupt_cleanup() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the caller ignores stays ignored (nohup, a shell's background job): the run goes
    // on through it, as it would without this handler.
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    std::signal(sig, remove_temp_files_and_die);
  }
}

}  // namespace ldw
