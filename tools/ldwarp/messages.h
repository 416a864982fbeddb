// The tool's lines on standard error: "ldwarp: MESSAGE", one a line, with every control character
// of the message written out (base/outside_text.h: a path or a file's text may hold any). Errors
// return the exit status they stand for (exit_status). -q silences notes and warnings (quiet()),
// never errors.
#ifndef LDWARP_TOOL_MESSAGES_H
#define LDWARP_TOOL_MESSAGES_H

#include <iostream>
#include <string>

#include "base/outside_text.h"
#include "base/result.h"

namespace ldw_cli {

// Whether -q was given: notes and warnings are not printed.
inline bool& quiet() {
  static bool on = false;
  return on;
}

inline void error_line(const std::string& message) {
  std::cerr << "ldwarp: " << ldw::printable(message) << "\n";
}

inline void note(const std::string& message) {
  if (!quiet()) error_line(message);
}

inline void warn(const std::string& message) {
  if (!quiet()) std::cerr << "ldwarp: warning: " << ldw::printable(message) << "\n";
}

// The exit status of an error, by its kind:
//   usage               2  a command line that does not hold together, as CLI11's own parse errors
//   invalid_argument    1  a bad value, in an option or in a file of settings
//   not_found           1
//   permission_denied   1
//   not_a_directory     1
//   is_a_directory      1
//   damaged             1
//   io_failed           1
//   out_of_memory       1
//   cancelled           1
//   internal            1
inline int exit_status(ldw::error_kind kind) {
  switch (kind) {
    case ldw::error_kind::usage:
      return 2;
    default:
      return 1;
  }
}

inline int fail(const ldw::error& e) {
  error_line(e.message);
  return exit_status(e.kind);
}

// A failure given by its message alone: a bad value, as error{"text"}.
inline int fail(const std::string& message) {
  return fail(ldw::error{message});
}

inline int usage(const std::string& message) {
  return fail(ldw::error{message, ldw::error_kind::usage});
}

}  // namespace ldw_cli

#endif  // LDWARP_TOOL_MESSAGES_H
