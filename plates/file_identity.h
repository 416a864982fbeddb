// Whether a shot's outputs are files apart from its inputs: by the files' identity (device and
// inode), so that another spelling, a hard link or a symbolic link is the same file, and by their
// names, for an input that is not there yet.
#ifndef LDWARP_FILE_IDENTITY_H
#define LDWARP_FILE_IDENTITY_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ldw {

// Fails, naming the frame when `sequence`, if the output of any of `frames` is the input of any of
// them, its own or another frame's: an existing file that is that input, or the input's name. A
// task of a farm job gives the frames of the whole job, so that no task writes over a plate that
// another reads. Nothing is written before this has passed.
status check_outputs_apart_from_inputs(const std::vector<int>& frames,
                                       const std::function<std::string(int)>& input_path,
                                       const std::function<std::string(int)>& output_path,
                                       bool sequence);

}  // namespace ldw

#endif  // LDWARP_FILE_IDENTITY_H
