// The job file of a farm render.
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
//                "half" | "float", "overscan": "" | "N" | "P%" | "auto",
//                "overscan_frames": "" | "1001-1100" (with "auto": the whole shot's frames),
//                "per_frame": false,
//                "filter": "bilinear" | "bicubic" | "lanczos3", "compression": "",
//                "nearest_channels": [], "stats": false},
//     "chunk": 10,
//     "tasks": [[1001, 1002, ...], [1011, ...], ...]
//   }
//
// "render" holds every render option that the table of render options (shot/render_options.h)
// keeps in a job file, by its key; a file that lacks one the table marks optional has its default.
// Task I renders the frames of tasks[I] in the folder "dir", where the command was given, so that
// the patterns IN and OUT mean what they meant there (a '%' or '#' in the names of the folders
// above is not a frame field). Every value is data, never shell text, and a file that is not
// exactly of this form is refused as a whole.
#ifndef LDWARP_FARM_JOB_FILE_H
#define LDWARP_FARM_JOB_FILE_H

#include <string>
#include <vector>

#include "base/result.h"
#include "shot/render_options.h"

namespace ldw {

struct farm_job {
  std::string dir;        // absolute: the folder IN, OUT and a relative plugin are read from
  render_options render;  // the options the job file keeps; the others as render_options{}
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

#endif  // LDWARP_FARM_JOB_FILE_H
