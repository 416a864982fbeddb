/*
 * Maps errno values to error kinds and probes a path to learn why it could not be read. The probes
 * return 0 for success, else the errno of the failed call. read_error runs stat, a folder test and
 * a trial open in that order, and the first reason found sets the kind through file_error.
 */
#include "base/result.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ldw {

const char* kind_name(error_kind kind) {
  switch (kind) {
    case error_kind::invalid_argument:
      return "invalid_argument";
    case error_kind::usage:
      return "usage";
    case error_kind::not_found:
      return "not_found";
    case error_kind::permission_denied:
      return "permission_denied";
    case error_kind::not_a_directory:
      return "not_a_directory";
    case error_kind::is_a_directory:
      return "is_a_directory";
    case error_kind::damaged:
      return "damaged";
    case error_kind::io_failed:
      return "io_failed";
    case error_kind::out_of_memory:
      return "out_of_memory";
    case error_kind::cancelled:
      return "cancelled";
    case error_kind::internal:
      return "internal";
  }
  // Reached only by a value that is no enumerator. With no default label above, compilers can warn
  // when a new kind lacks a case.
  return "internal";
}

error_kind kind_of_errno(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return error_kind::not_found;
    case EACCES:
    case EPERM:
      return error_kind::permission_denied;
    case ENOTDIR:
      return error_kind::not_a_directory;
    case EISDIR:
      return error_kind::is_a_directory;
    case ENOMEM:
      return error_kind::out_of_memory;
    case ECANCELED:
      return error_kind::cancelled;
    default:
      // ENOSPC, EDQUOT, EIO, EROFS, EFBIG, ...: the disk or the system failed the call.
      return error_kind::io_failed;
  }
}

error file_error(std::string message, std::string path, int errno_value) {
  return error{std::move(message), kind_of_errno(errno_value), std::move(path), errno_value};
}

int stat_errno(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

int open_errno(const std::string& path) {
  // Opening a folder with O_RDONLY succeeds, so a result of 0 does not prove a regular file;
  // read_error tests S_ISDIR before calling this.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

error read_error(std::string message, const std::string& path) {
  struct stat st {};
  int why = 0;
  if (::stat(path.c_str(), &st) != 0)
    why = errno;
  else if (S_ISDIR(st.st_mode))
    why = EISDIR;
  else
    why = open_errno(path);
  if (why != 0) return file_error(std::move(message), path, why);
  // The path opened, so the contents get the blame, and errno_value 0 records that no system call
  // failed.
  return error{std::move(message), error_kind::damaged, path, 0};
}

}  // namespace ldw
