// The tool's lines on standard error: "ldwarp: MESSAGE", one a line. Errors return the exit status
// they stand for: 1 for a failure, 2 for a command line that contradicts itself (as CLI11's own).
#ifndef LDWARP_TOOL_MESSAGES_H
#define LDWARP_TOOL_MESSAGES_H

#include <iostream>
#include <string>

namespace ldw_cli {

inline void note(const std::string& message) {
  std::cerr << "ldwarp: " << message << "\n";
}

inline void warn(const std::string& message) {
  std::cerr << "ldwarp: warning: " << message << "\n";
}

inline int fail(const std::string& message) {
  note(message);
  return 1;
}

inline int usage(const std::string& message) {
  note(message);
  return 2;
}

}  // namespace ldw_cli

#endif  // LDWARP_TOOL_MESSAGES_H
