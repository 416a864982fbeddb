#include "plates/file_identity.h"

#include <map>
#include <utility>

#include <sys/stat.h>

namespace ldw {

status check_outputs_apart_from_inputs(const std::vector<int>& frames,
                                       const std::function<std::string(int)>& input_path,
                                       const std::function<std::string(int)>& output_path,
                                       bool sequence) {
  using identity = std::pair<dev_t, ino_t>;
  std::map<identity, std::string> inputs;
  for (int frame : frames) {
    const std::string in = input_path(frame);
    struct stat st {};
    if (::stat(in.c_str(), &st) == 0) inputs.emplace(identity{st.st_dev, st.st_ino}, in);
  }
  for (int frame : frames) {
    const std::string out = output_path(frame);
    struct stat st {};
    if (::stat(out.c_str(), &st) != 0) continue;
    auto same = inputs.find(identity{st.st_dev, st.st_ino});
    if (same == inputs.end()) continue;
    std::string message = "cannot write \"" + out + "\": it is the input \"" + same->second +
                          "\"; write the output to another file";
    return error{sequence ? "frame " + std::to_string(frame) + ": " + message : message,
                 error_kind::invalid_argument, out};
  }
  return {};
}

}  // namespace ldw
