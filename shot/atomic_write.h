// Files written whole or not at all: into a temporary file beside the target, renamed over it once
// complete.
#ifndef LDWARP_ATOMIC_WRITE_H
#define LDWARP_ATOMIC_WRITE_H

#include <functional>
#include <string>

#include "shot/result.h"

namespace ldw {

// Runs `write` on a new temporary file in the folder of `path` and renames it to `path` once
// `write` has succeeded. On failure the temporary file is removed, and an existing `path` is left
// as it was. The temporary name keeps the extension of `path`. While `write` runs, an interrupt
// removes the temporary file (interrupt_cleanup.h).
status write_atomically(const std::string& path,
                        const std::function<status(const std::string& temp_path)>& write);

// The error of a write that failed: "cannot write "PATH": WHY".
error cannot_write(const std::string& path, const std::string& why);

}  // namespace ldw

#endif  // LDWARP_ATOMIC_WRITE_H
