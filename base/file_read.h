// Files read whole into memory, safely: only a regular file (a FIFO or a device would never end,
// or never start), at most a stated size, and, where the file decides what runs (a farm job's
// files, an effect module), only one that no one but its owner could have written.
#ifndef LDWARP_FILE_READ_H
#define LDWARP_FILE_READ_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "base/result.h"

namespace ldw {

// Who may have written a file or folder that is read.
enum class file_trust {
  anyone,    // any regular file; a symbolic link is followed
  own,       // not a symbolic link, this user's, writable by no one else
  own_or_root,  // the same, or root's (an installed module)
};

// The size as a message states a limit: "16 MiB", "512 KiB", "100 bytes".
std::string limit_text(std::size_t bytes);

// The bytes of the file at `path`, which must be a regular file of at most `limit` bytes, and pass
// `trust`. It is opened without blocking, so a FIFO is refused at once instead of waited on. The
// errors start with `cannot` ("cannot open lens file "lens.json""): alone, of the file system's
// kind, when the file cannot be opened; with ": it is a folder" (is_a_directory), ": it is not a
// regular file (...)" and ": it is larger than LIMIT, the most ... may be" (invalid_argument), a
// reason of trust (permission_denied), or the read's failure (io_failed) after it.
result<std::string> read_bounded_file(const std::string& path, std::size_t limit,
                                      const std::string& cannot,
                                      file_trust trust = file_trust::anyone);

// An error when the folder at `path` is a symbolic link, not a folder, not this user's or
// writable by anyone else (of kind permission_denied, or the file system's when it is not there);
// its message starts with `what` ("the farm's folder "out/.ldwarp-farm"").
status check_own_folder(const std::string& path, const std::string& what);

// Why a file or folder of this `st` fails `trust`, or empty when it passes: "it belongs to user
// 1001", "its group or others can write to it".
std::string trust_problem(uid_t owner, mode_t mode, file_trust trust);

}  // namespace ldw

#endif  // LDWARP_FILE_READ_H
