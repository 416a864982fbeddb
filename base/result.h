// Results of the tool's library calls: a value or one clear line of text saying what went wrong,
// with the kind of failure as data (and, for the file system's, the path and errno). Nothing in
// ldwarp_core throws across its interface; the command layer turns an error into a line on
// standard error and an exit status, the Python binding into the exception of its kind.
#ifndef LDWARP_RESULT_H
#define LDWARP_RESULT_H

#include <optional>
#include <string>
#include <utility>

namespace ldw {

// What went wrong, as a caller tells failures apart. Front ends map it, never the message: the
// command line to its exit status, Python to its exception types.
enum class error_kind {
  invalid_argument,   // a value or argument the call cannot take, in a file of settings too
  usage,              // options that contradict each other or lack the one they need
  not_found,          // ENOENT: a file or folder is not there
  permission_denied,  // EACCES, EPERM
  not_a_directory,    // ENOTDIR: a part of the path is a file
  is_a_directory,     // EISDIR: a folder where a file belongs
  damaged,            // an input that does not decode, or of a form not supported
  io_failed,          // the disk is full, a read or write failed, another system error
  out_of_memory,
  cancelled,
  internal,  // the effect, the solver or a program run for the tool failed; a broken invariant
};

// The kind's name as the docs and tests give it ("not_found").
const char* kind_name(error_kind kind);

struct error {
  std::string message;
  // error{"text"} is a bad value; errors of the file system say what they are.
  error_kind kind = error_kind::invalid_argument;
  std::string path = {};  // the file or folder it is about, when there is one
  int errno_value = 0;    // the system's errno, 0 when none
};

// An error of the file system about `path`: the kind errno_value gives (kind_of_errno).
error file_error(std::string message, std::string path, int errno_value);
error_kind kind_of_errno(int errno_value);

// The errno of stat(path), of open(path) for reading: 0 when it succeeds.
int stat_errno(const std::string& path);
int open_errno(const std::string& path);
// The error of a file a reader could not take: the file system's kind when `path` cannot be
// opened for reading (a folder is_a_directory), else damaged. Only the kind is looked up here:
// `message` says what the reader said.
error read_error(std::string message, const std::string& path);

// `e` with `before` put in front of its message ("frame 1001: "); kind, path and errno kept.
inline error prefixed(const std::string& before, error e) {
  e.message = before + e.message;
  return e;
}

// What result<T> and status hold when they fail, and how it is read.
class failure_of_call {
 public:
  // The error, when !ok().
  const ldw::error& error() const { return error_; }
  const std::string& message() const { return error_.message; }
  error_kind kind() const { return error_.kind; }
  const std::string& path() const { return error_.path; }
  int errno_value() const { return error_.errno_value; }

 protected:
  failure_of_call() = default;
  explicit failure_of_call(ldw::error e) : error_(std::move(e)) {}

 private:
  ldw::error error_;
};

// A value of type T, or an error.
template <class T>
class result : public failure_of_call {
 public:
  result(T value) : value_(std::move(value)) {}
  result(ldw::error e) : failure_of_call(std::move(e)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
};

// Success, or an error.
class status : public failure_of_call {
 public:
  status() = default;
  status(ldw::error e) : failure_of_call(std::move(e)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

 private:
  bool failed_ = false;
};

}  // namespace ldw

#endif  // LDWARP_RESULT_H
