// What the module writes to standard output, captured while a command runs.
//
// The module shares the process's standard output, so its prints would land in the middle of a
// tool's own output (or of a pipe a caller reads). While any command runs, file descriptor 1 is
// pointed at an anonymous temporary file, and what arrives there is handed to the command's result.
// The capture is at the descriptor, so it takes printf, iostreams and raw write() alike. It is one
// for the process: commands on several threads at once share it, and the text goes to whichever of
// them ends last. Nothing else of the process should write to standard output during a command
// (the tool does not). Not done on Windows, where the module's prints pass through.
#pragma once

#include <string>

namespace ldw_host {

class ModuleOutputCapture {
 public:
  // Starts the capture; with `enabled` false does nothing, and finish() returns nothing.
  explicit ModuleOutputCapture(bool enabled = true);
  ~ModuleOutputCapture();
  ModuleOutputCapture(const ModuleOutputCapture&) = delete;
  ModuleOutputCapture& operator=(const ModuleOutputCapture&) = delete;

  // Ends the capture (for the process when this is the last one running) and returns the text that
  // arrived; empty when another command still runs.
  std::string finish();

 private:
  bool active_ = false;
};

}  // namespace ldw_host
