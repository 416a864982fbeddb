// Runs a scheduler's command (sbatch, squeue, ...) as a program with its arguments, never through
// a shell, so that no path or value becomes shell text, and collects what it prints.
#ifndef LDWARP_FARM_PROCESS_H
#define LDWARP_FARM_PROCESS_H

#include <string>
#include <vector>

#include "base/result.h"

namespace ldw {

struct program_output {
  int exit_code = 0;  // the program's exit status; 128 + N when signal N ended it
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH) with the arguments argv[1...], standard input empty, and waits
// for it. An error only when the program could not be started.
result<program_output> run_program(const std::vector<std::string>& argv);

}  // namespace ldw

#endif  // LDWARP_FARM_PROCESS_H
