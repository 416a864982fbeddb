// Temporary files being written, by any thread of the process, and their removal when the process
// is interrupted.
#ifndef LDWARP_TEMP_FILES_H
#define LDWARP_TEMP_FILES_H

#include <string>

namespace ldw {

// Names `path` to the interrupt handler for as long as the registration lives. At most
// max_registered files are named at once, and only paths shorter than 4096 bytes; a file beyond
// either is written all the same, just not removed on an interrupt.
class temp_file_registration {
 public:
  static constexpr int max_registered = 64;

  explicit temp_file_registration(const std::string& path);
  ~temp_file_registration() { release(); }
  temp_file_registration(const temp_file_registration&) = delete;
  temp_file_registration& operator=(const temp_file_registration&) = delete;

  // The file is renamed or removed: no longer the handler's.
  void release();

 private:
  int slot_ = -1;
};

// Removes every registered file when the process gets SIGINT, SIGTERM or SIGHUP, then dies of the
// signal as it would have.
void install_interrupt_cleanup();

}  // namespace ldw

#endif  // LDWARP_TEMP_FILES_H
