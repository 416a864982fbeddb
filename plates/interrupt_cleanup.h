// The temporary files being written, by any thread of the process, removed when the process is
// interrupted, so that an interrupt never leaves a half-written file behind.
#ifndef LDWARP_INTERRUPT_CLEANUP_H
#define LDWARP_INTERRUPT_CLEANUP_H

#include <string>

namespace ldw {

// Removes every watched temporary file when the process gets SIGINT, SIGTERM or SIGHUP, then dies
// of the signal as it would have. A signal that is ignored when this is called is left ignored.
void install_interrupt_cleanup();

// Names `path` to the interrupt handler for as long as it lives. Writers on any number of threads
// (two shots of one process) each hold their own. At most max_watched files are named at once,
// and only paths shorter than 4096 bytes; a file beyond either is written all the same, just not
// removed on an interrupt.
class watched_temp_file {
 public:
  static constexpr int max_watched = 64;

  explicit watched_temp_file(const std::string& path);
  ~watched_temp_file() { release(); }
  watched_temp_file(const watched_temp_file&) = delete;
  watched_temp_file& operator=(const watched_temp_file&) = delete;

  // The file is renamed or removed: no longer the handler's.
  void release();

 private:
  int slot_ = -1;
};

}  // namespace ldw

#endif  // LDWARP_INTERRUPT_CLEANUP_H
