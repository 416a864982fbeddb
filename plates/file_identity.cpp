#include "plates/file_identity.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <tuple>
#include <vector>

#include <sys/stat.h>

namespace ldw {

namespace {

// FNV-1a of a path: the inputs' names are kept as hashes, so that a list of millions of frames
// costs a few bytes a frame; a match is confirmed on the names themselves.
std::uint64_t name_hash(const std::string& path) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : path) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The path as the file system resolves it from `here`, spelled one way: absolute, "." and ".."
// worked out in the text.
std::string spelled_out(const std::filesystem::path& here, const std::string& path) {
  return (here / path).lexically_normal().string();
}

}  // namespace

status check_outputs_apart_from_inputs(const std::vector<int>& frames,
                                       const std::function<std::string(int)>& input_path,
                                       const std::function<std::string(int)>& output_path,
                                       bool sequence) {
  // Each input by its file's identity (those that exist) and by its name (all), with its place in
  // `frames`.
  std::vector<std::tuple<dev_t, ino_t, std::size_t>> by_identity;
  std::vector<std::pair<std::uint64_t, std::size_t>> by_name;
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  by_name.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string in = input_path(frames[i]);
    struct stat st {};
    if (::stat(in.c_str(), &st) == 0) by_identity.emplace_back(st.st_dev, st.st_ino, i);
    by_name.emplace_back(name_hash(spelled_out(here, in)), i);
  }
  std::sort(by_identity.begin(), by_identity.end());
  std::sort(by_name.begin(), by_name.end());

  for (int frame : frames) {
    const std::string out = output_path(frame);
    // The frame whose input `out` is, if any: the same file, else the same name (an input that is
    // not there yet would be this output when its task came to read it).
    std::optional<std::size_t> same;
    struct stat st {};
    if (::stat(out.c_str(), &st) == 0) {
      auto it = std::lower_bound(by_identity.begin(), by_identity.end(),
                                 std::make_tuple(st.st_dev, st.st_ino, std::size_t{0}));
      if (it != by_identity.end() && std::get<0>(*it) == st.st_dev &&
          std::get<1>(*it) == st.st_ino)
        same = std::get<2>(*it);
    }
    if (!same) {
      const std::string name = spelled_out(here, out);
      const std::uint64_t h = name_hash(name);
      for (auto it = std::lower_bound(by_name.begin(), by_name.end(), std::make_pair(h, std::size_t{0}));
           it != by_name.end() && it->first == h && !same; ++it)
        if (spelled_out(here, input_path(frames[it->second])) == name) same = it->second;
    }
    if (!same) continue;
    const int input_frame = frames[*same];
    const std::string in = input_path(input_frame);
    const std::string message =
        "cannot write \"" + out + "\": it is the input \"" + in + "\"" +
        (input_frame == frame || !sequence ? "" : " of frame " + std::to_string(input_frame)) +
        "; write the output to another file";
    return error{sequence ? "frame " + std::to_string(frame) + ": " + message : message,
                 error_kind::invalid_argument, out};
  }
  return {};
}

}  // namespace ldw
