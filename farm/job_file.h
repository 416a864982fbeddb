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
//                "nearest_channels": [], "skip_deep_parts": false,
//                "frame_overscan": "" | "N" | "P%", "stats": false},
//     "chunk": 10,
//     "tasks": [[1001, 1002, ...], [1011, ...], ...],
//     "module": {"size": 85568, "sha256": "9f86d0..."}
//   }
//
// "render" holds every render option that the table of render options (shot/render_options.h)
// keeps in a job file, by its key; a file that lacks one the table marks optional has its default.
// Task I renders the frames of tasks[I] in the folder "dir", where the command was given, so that
// the patterns IN and OUT mean what they meant there (a '%' or '#' in the names of the folders
// above is not a frame field). "module" is what the effect module at "plugin" was when the job was
// submitted: a task loads it only while it is still that file (farm/job_folder.h); a job file
// written before it was recorded has none. Every value is data, never shell text, and a file that
// is not exactly of this form, or that gives a key twice, is refused as a whole.
#ifndef LDWARP_FARM_JOB_FILE_H
#define LDWARP_FARM_JOB_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/file_read.h"
#include "base/result.h"
#include "shot/render_options.h"

namespace ldw {

// An effect module's file as a job records it: its size and the SHA-256 of its bytes, in lowercase
// hexadecimal (empty: not recorded).
struct module_identity {
  std::uint64_t size = 0;
  std::string sha256;
};

inline bool operator==(const module_identity& a, const module_identity& b) {
  return a.size == b.size && a.sha256 == b.sha256;
}

struct farm_job {
  std::string dir;        // absolute: the folder IN, OUT and a relative plugin are read from
  render_options render;  // the options the job file keeps; the others as render_options{}
  int chunk = 0;
  std::vector<std::vector<int>> tasks;
  module_identity module;  // of render.plugin at submission
};

// The largest job file read: a job of max_frames_in_list frames fits.
constexpr std::size_t max_job_file_bytes = std::size_t{256} << 20;

// The job file's text (JSON, ending in a newline).
std::string farm_job_text(const farm_job& job);

// The job of a job file's text; an error names `origin` (the file) and what is wrong in it.
result<farm_job> parse_farm_job(const std::string& text, const std::string& origin);

// Reads and parses the job file at `path`: a regular file of at most max_job_file_bytes that
// passes `trust` (a task's job file is its user's own: file_trust::own).
result<farm_job> read_farm_job(const std::string& path, file_trust trust = file_trust::anyone);

}  // namespace ldw

#endif  // LDWARP_FARM_JOB_FILE_H
