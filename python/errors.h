// The shot library's errors as Python exceptions, chosen by the error's kind, never by its text;
// the message is the library's, the command line's text.
//
//   kind                      exception
//   invalid_argument, usage   ValueError
//   not_found                 FileNotFoundError
//   permission_denied         PermissionError
//   not_a_directory           NotADirectoryError
//   is_a_directory            IsADirectoryError
//   damaged, io_failed        OSError (Python's subclass of the errno when there is one)
//   out_of_memory             MemoryError
//   cancelled, internal       RuntimeError
//
// The OSError family is made as OSError(errno, message, path) when the errno is known (without the
// path when there is none), so that Python sets errno, strerror and filename; its str() is then
// "[Errno N] message: 'path'". Without an errno it is OSError(message).
#ifndef LDWARP_PYTHON_ERRORS_H
#define LDWARP_PYTHON_ERRORS_H

#include <string>

#include "base/result.h"

namespace ldw_python {

// Throws the exception of `e`'s kind (pybind11 passes the Python error on).
[[noreturn]] void raise(const ldw::error& e);

// A bad argument that the binding finds itself: ValueError.
[[noreturn]] void raise_value_error(const std::string& message);

}  // namespace ldw_python

#endif  // LDWARP_PYTHON_ERRORS_H
