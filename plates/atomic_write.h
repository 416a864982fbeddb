// Files written whole or not at all: the bytes go into a new temporary file beside the target,
// every write checked to the last byte and flushed to the disk, and the temporary is renamed over
// the target only then.
#ifndef LDWARP_ATOMIC_WRITE_H
#define LDWARP_ATOMIC_WRITE_H

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"

namespace ldw {

// Where the bytes of a file go: `write` is handed the file's whole contents, in as many pieces as
// the caller likes; a piece that does not reach the disk makes the file fail.
using byte_sink = std::function<status(const void* data, std::size_t size)>;

// Runs `produce`, which hands the file's bytes to the sink it is given, and renames the temporary
// file to `path` once they are all written, flushed (fsync) and closed. On any failure, of
// `produce` or of the disk, the temporary is removed and an existing `path` is left as it was.
//
// The temporary is created exclusively (never through a link, never an existing file) with the
// mode a new output gets under the umask, or `mode` exactly when it is not -1. Its name is short
// whatever the target's: ".<start of the target's name>.ldwtmp-<pid>-<random>-<host><extension>".
// The first write into a folder removes the temporaries of that pattern whose process, on this
// host, is gone (a run killed outright). While `produce` runs, an interrupt removes the temporary
// (interrupt_cleanup.h).
//
// `before_commit`, when given, runs once the temporary is complete and closed, just before the
// rename: its error is the write's, and the temporary is removed (writers of several files at once
// use it to let them take their names in order).
status write_atomically(const std::string& path,
                        const std::function<status(const byte_sink& sink)>& produce, int mode = -1,
                        const std::function<status()>& before_commit = nullptr);

// The same for contents already in memory.
status write_file_atomically(const std::string& path, const std::string& contents, int mode = -1);

// The error of a write that failed: "cannot write "PATH": WHY", about `path`; of `kind` (a write
// that failed when not given), or of the kind `errno_value` gives.
error cannot_write(const std::string& path, const std::string& why,
                   error_kind kind = error_kind::io_failed);
error cannot_write(const std::string& path, const std::string& why, int errno_value);

// The temporary name write_atomically uses for `target_name` (a file name, no folder), with
// `random` as its random part; and whether `name` is a temporary of that pattern, giving its
// process id and host. For tests and for the cleanup of killed runs.
std::string temporary_name(const std::string& target_name, int pid, const std::string& host,
                           unsigned long long random);
bool parse_temporary_name(const std::string& name, int* pid, std::string* host);
// This machine as temporary names carry it: the first label of its name, letters, digits, '_'.
std::string temporary_host();

}  // namespace ldw

#endif  // LDWARP_ATOMIC_WRITE_H
