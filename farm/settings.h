// The settings of a render, as the command line gives them, and the job file of a farm render.
//
// A farm job renders one frame list in tasks. Its job file is JSON, written at submission beside
// the job's script and logs and read by every task:
//
//   {
//     "format": "ldwarp farm job", "version": 1,
//     "dir": "/abs/shot",
//     "render": {"in": "plate.%04d.exr", "out": "out/out.%04d.exr",
//                "plugin": "/abs/zev_classic_ld.so", "lens": "/abs/job/lens.json" or "",
//                "params": ["Distortion=0.1", ...], "path": "smart" | "plain",
//                "depth": "" | "8" | "16" | "float", "data_type": "" | "uint8" | "uint16" |
//                "half" | "float", "overscan": "" | "N" | "P%", "per_frame": false,
//                "stats": false},
//     "chunk": 10,
//     "tasks": [[1001, 1002, ...], [1011, ...], ...]
//   }
//
// Task I renders the frames of tasks[I] in the folder "dir", where the command was given, so that
// the patterns IN and OUT mean what they meant there (a '%' or '#' in the names of the folders
// above is not a frame field). Every value is data, never shell text, and a file that is not
// exactly of this form is refused as a whole.
#ifndef LDWARP_FARM_SETTINGS_H
#define LDWARP_FARM_SETTINGS_H

#include <string>
#include <vector>

#include "base/result.h"

namespace ldw {

// Every option of `ldwarp render` that decides what is rendered (empty texts: not given).
struct render_settings {
  std::string in;
  std::string out;
  std::string frames;  // the frame list text, e.g. "1001-1100"
  std::string plugin;
  int threads = 0;
  std::vector<std::string> params;
  std::string lens;
  std::string path = "smart";
  std::string depth;
  std::string data_type;
  std::string overscan;
  bool per_frame = false;
  std::string filter = "bilinear";
  std::string compression;                    // empty: the input's
  std::vector<std::string> nearest_channels;  // empty: the default list
  bool quiet = false;
  bool verbose = false;
  bool stats = false;  // where the time went, on standard error (render --stats)
};

struct farm_job {
  std::string dir;         // absolute: the folder IN, OUT and a relative plugin are read from
  render_settings render;  // `frames` unused: the tasks say which frames
  int chunk = 0;
  std::vector<std::vector<int>> tasks;
};

// The job file's text (JSON, ending in a newline).
std::string farm_job_text(const farm_job& job);

// The job of a job file's text; an error names `origin` (the file) and what is wrong in it.
result<farm_job> parse_farm_job(const std::string& text, const std::string& origin);

// Reads and parses the job file at `path`.
result<farm_job> read_farm_job(const std::string& path);

}  // namespace ldw

#endif  // LDWARP_FARM_SETTINGS_H
