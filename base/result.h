// Results of the tool's library calls: a value or one clear line of text saying what went wrong.
// Nothing in ldwarp_core throws across its interface; the command layer turns an error into a line
// on standard error and a non-zero exit status.
#ifndef LDWARP_RESULT_H
#define LDWARP_RESULT_H

#include <optional>
#include <string>
#include <utility>

namespace ldw {

struct error {
  std::string message;
};

// A value of type T, or an error.
template <class T>
class result {
 public:
  result(T value) : value_(std::move(value)) {}
  result(error e) : error_(std::move(e.message)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return error_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

// Success, or an error.
class status {
 public:
  status() = default;
  status(error e) : failed_(true), error_(std::move(e.message)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

}  // namespace ldw

#endif  // LDWARP_RESULT_H
