/*
 * Swaps the process's standard output for a temporary file and reads it back as text. The first
 * active capture redirects the descriptor and later ones only raise a count; the finish() that
 * brings it to zero restores the descriptor and gets all the text. One mutex guards this shared
 * state.
 */
#include "host/module_output.h"

#include <cstdio>
#include <mutex>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace ldw_host {
#if !defined(_WIN32)
namespace {

struct Capture {
  std::mutex mutex;
  int running = 0;
  int saved_fd = -1;  // standard output as it was
  std::FILE* sink = nullptr;
};

Capture& capture() {
  static Capture c;
  return c;
}

}  // namespace
#endif

ModuleOutputCapture::ModuleOutputCapture([[maybe_unused]] bool enabled) {
#if !defined(_WIN32)
  if (!enabled) return;
  Capture& c = capture();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.running == 0) {
    // Text buffered before the capture must go out now, or a later flush would put it in the sink.
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    if (sink == nullptr) return;  // no capture rather than no command
    int saved = ::dup(STDOUT_FILENO);
    if (saved < 0 || ::dup2(::fileno(sink), STDOUT_FILENO) < 0) {
      if (saved >= 0) ::close(saved);
      std::fclose(sink);
      return;
    }
    c.saved_fd = saved;
    c.sink = sink;
  }
  ++c.running;
  active_ = true;
#endif
}

std::string ModuleOutputCapture::finish() {
  std::string text;
#if !defined(_WIN32)
  if (!active_) return text;
  // Cleared so that the destructor's call after an explicit finish() cannot lower the count twice.
  active_ = false;
  Capture& c = capture();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (--c.running > 0) return text;
  std::fflush(stdout);
  ::dup2(c.saved_fd, STDOUT_FILENO);
  ::close(c.saved_fd);
  c.saved_fd = -1;
  // The duplicated descriptor shares the sink's file offset, which the writes left at their end.
  std::rewind(c.sink);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, c.sink)) > 0)
    text.append(buf, n);
  std::fclose(c.sink);
  c.sink = nullptr;
#endif
  return text;
}

ModuleOutputCapture::~ModuleOutputCapture() {
  finish();
}

}  // namespace ldw_host
