// The temporary file being written, removed when the process is interrupted, so that an interrupt
// never leaves a half-written file behind.
#ifndef LDWARP_INTERRUPT_CLEANUP_H
#define LDWARP_INTERRUPT_CLEANUP_H

#include <string>

namespace ldw {

// Removes the temporary file being written (watch_temp_file) when the process gets SIGINT,
// SIGTERM or SIGHUP, then dies of the signal as it would have.
void install_interrupt_cleanup();

// The file the handler removes, until unwatch_temp_file(). One file at a time: the writer calls
// these from one thread at a time (a path too long for the handler's buffer is not watched).
void watch_temp_file(const std::string& path);
void unwatch_temp_file();

}  // namespace ldw

#endif  // LDWARP_INTERRUPT_CLEANUP_H
