// Whether a shot's outputs are files apart from its inputs, by the files' identity (device and
// inode), not by their names: another spelling, a hard link or a symbolic link is the same file.
#ifndef LDWARP_FILE_IDENTITY_H
#define LDWARP_FILE_IDENTITY_H

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ldw {

// Fails, naming the frame when `sequence`, if the output of any of `frames` is an existing file
// that is also the input of any of them. Nothing is written before this has passed.
status check_outputs_apart_from_inputs(const std::vector<int>& frames,
                                       const std::function<std::string(int)>& input_path,
                                       const std::function<std::string(int)>& output_path,
                                       bool sequence);

}  // namespace ldw

#endif  // LDWARP_FILE_IDENTITY_H
