/*
 * Reads a whole file into a string under a size limit and judges whether the owner and mode of a
 * file or folder are acceptable. read_bounded_file opens first and then checks the open
 * descriptor, so the type, owner, mode and size it tests belong to the very file it reads.
 * check_own_folder applies the same trust_problem test to a folder, found by its path. Failures
 * come back as errors whose text starts with the caller's words.
 */
#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ldw {

namespace {

const char* kind_of_file(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

struct descriptor {
  int fd = -1;
  ~descriptor() {
    // A negative number means nothing was opened, so the early return after a failed open closes
    // nothing.
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string limit_text(std::size_t bytes) {
  // The largest unit that divides the size exactly is used, so no rounding misstates a limit:
  // 1572864 gives "1536 KiB" and 1536 gives "1536 bytes".
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string trust_problem(uid_t owner, mode_t mode, file_trust trust) {
  if (trust == file_trust::anyone) return {};
  const uid_t me = ::geteuid();
  if (owner != me && !(trust == file_trust::own_or_root && owner == 0))
    return "it belongs to user " + std::to_string(owner) + ", not to you (user " +
           std::to_string(me) + ")";
  // Root's files under own_or_root are tested here as well: mode 0644 passes, 0664 is refused for
  // the group, 0666 for other users.
  if ((mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::string("its ") + ((mode & S_IWOTH) != 0 ? "other users" : "group") +
           " can write to it";
  return {};
}

result<std::string> read_bounded_file(const std::string& path, std::size_t limit,
                                      const std::string& cannot, file_trust trust) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (trust != file_trust::anyone) flags |= O_NOFOLLOW;
  descriptor file;
  file.fd = ::open(path.c_str(), flags);
  if (file.fd < 0) {
    // errno is copied before the message is built, because building strings may allocate and
    // change it.
    const int why = errno;
    if (why == ELOOP && trust != file_trust::anyone)
      return error{cannot + ": it is a symbolic link, which is not followed here",
                   error_kind::permission_denied, path, why};
    if (why == EISDIR) return file_error(cannot + ": it is a folder", path, EISDIR);
    return file_error(cannot, path, why);
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    const int why = errno;
    return file_error(cannot + ": " + std::strerror(why), path, why);
  }
  // Opening a folder read-only normally succeeds, so a folder is found here and not at open.
  if (S_ISDIR(st.st_mode)) return file_error(cannot + ": it is a folder", path, EISDIR);
  if (!S_ISREG(st.st_mode))
    return error{cannot + ": it is " + kind_of_file(st.st_mode) + ", not a regular file",
                 error_kind::invalid_argument, path};
  if (std::string why = trust_problem(st.st_uid, st.st_mode, trust); !why.empty())
    return error{cannot + ": " + why, error_kind::permission_denied, path};
  if (st.st_size < 0 || std::size_t(st.st_size) > limit)
    return error{cannot + ": it is larger than " + limit_text(limit) + ", the most it may be",
                 error_kind::invalid_argument, path};
  // The size may change while it is read: what is read is bounded all the same.
  std::string bytes;
  bytes.resize(std::size_t(st.st_size));
  std::size_t got = 0;
  for (;;) {
    // There must be room before each read: a read of zero bytes returns 0 and would pass for the
    // end of the file. With a limit of 100 and a file of 100 bytes the buffer grows to 101; the
    // next read gives 0 and got stays 100, while one byte more makes got 101, which is refused
    // below.
    if (got == bytes.size()) {
      if (bytes.size() > limit) break;
      bytes.resize(std::min(limit + 1, bytes.size() + 65536));
    }
    const ssize_t n = ::read(file.fd, &bytes[got], bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int why = errno;
      return file_error(cannot + ": " + std::strerror(why), path, why);
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  if (got > limit)
    return error{cannot + ": it is larger than " + limit_text(limit) + ", the most it may be",
                 error_kind::invalid_argument, path};
  bytes.resize(got);
  return bytes;
}

status check_own_folder(const std::string& path, const std::string& what) {
  struct stat st {};
  // lstat describes the link itself; stat would follow it, and the link test below could never be
  // true.
  if (::lstat(path.c_str(), &st) != 0) {
    const int why = errno;
    return file_error(what + ": " + std::strerror(why), path, why);
  }
  if (S_ISLNK(st.st_mode))
    return error{what + " is a symbolic link; the farm uses only a folder of its own there",
                 error_kind::permission_denied, path, ELOOP};
  if (!S_ISDIR(st.st_mode)) return file_error(what + " is not a folder", path, ENOTDIR);
  if (std::string why = trust_problem(st.st_uid, st.st_mode, file_trust::own); !why.empty())
    return error{what + ": " + why + "; anyone who can write there could run programs as you",
                 error_kind::permission_denied, path};
  return {};
}

}  // namespace ldw
