#include "shot/interrupt_cleanup.h"

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace ldw {
namespace {

// The temporary file being written, for the signal handler. Written by the one thread that writes
// images; the handler only reads it while `temp_active` is set.
char temp_path_buffer[4096];
volatile std::sig_atomic_t temp_active = 0;

extern "C" void remove_temp_and_die(int sig) {
  if (temp_active) ::unlink(temp_path_buffer);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void watch_temp_file(const std::string& path) {
  if (path.size() >= sizeof temp_path_buffer) return;
  std::memcpy(temp_path_buffer, path.c_str(), path.size() + 1);
  temp_active = 1;
}

void unwatch_temp_file() {
  temp_active = 0;
}

void install_interrupt_cleanup() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    std::signal(sig, remove_temp_and_die);
}

}  // namespace ldw
