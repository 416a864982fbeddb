// The shot library's errors as Python exceptions: ValueError for settings and arguments, OSError
// for files, RuntimeError for the effect. The message is the library's, the command line's text.
#ifndef LDWARP_PYTHON_ERRORS_H
#define LDWARP_PYTHON_ERRORS_H

#include <string>

namespace ldw_python {

enum class error_kind { argument, file, effect };

// Throws the exception of `kind` with `message` (pybind11 turns it into the Python exception).
[[noreturn]] void raise(error_kind kind, const std::string& message);

// A shot's error: a file's when, after the frame it names, it says a file could not be read or
// written (the library's wording for every file error of a shot), the effect's otherwise.
[[noreturn]] void raise_shot_error(const std::string& message);

}  // namespace ldw_python

#endif  // LDWARP_PYTHON_ERRORS_H
