// `ldwarp solve --report`: the report script run on the solve's data. The script is Python
// (matplotlib draws the pictures); it is found, with its interpreter, as solve_report_script and
// report_python say, and run as a program with its paths as arguments, never through a shell.
#ifndef LDWARP_SOLVE_REPORT_RUNNER_H
#define LDWARP_SOLVE_REPORT_RUNNER_H

#include <string>

#include "base/result.h"

// The script: $LDWARP_REPORT_SCRIPT when set; else solve_report.py beside the running ldwarp (the
// build's bin/), else in lib/ldwarp of the prefix ldwarp is installed in.
std::string solve_report_script();

// The interpreter: $LDWARP_PYTHON when set (a path, or a name looked up on PATH); else the Python
// the build found (/usr/bin/python3 on Debian), else python3 on PATH.
std::string report_python();

// Runs the script on `data_json`, writing the page `html` (when not empty) and the pictures as PNG
// files into `png_dir` (when not empty). Its messages pass to standard error; an error of kind
// internal when it cannot be found or started, or fails.
ldw::status run_report_script(const std::string& data_json, const std::string& html,
                              const std::string& png_dir);

#endif  // LDWARP_SOLVE_REPORT_RUNNER_H
