// File name patterns and frame lists: the text up to the first newline is a pattern, the rest a
// frame list. Besides not crashing, every result must keep the promises of shot/frame_sequence.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_set>

#include "plates/frame_sequence.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string pattern_text = input.substr(0, newline);
  const std::string list_text = newline == std::string::npos ? "" : input.substr(newline + 1);

  ldw::result<std::vector<int>> frames = ldw::parse_frame_list(list_text);
  if (frames) {
    check(!frames->empty() && frames->size() <= ldw::max_frames_in_list);
    if (frames->size() <= 100'000) {  // every frame once (long lists cost the parser enough)
      std::unordered_set<int> seen(frames->begin(), frames->end());
      check(seen.size() == frames->size());
    }
  } else {
    check(!frames.message().empty());
  }

  ldw::result<ldw::frame_pattern> pattern = ldw::frame_pattern::parse(pattern_text);
  if (!pattern) {
    check(!pattern.message().empty());
    return 0;
  }
  check(pattern->text() == pattern_text);
  const int extremes[] = {
      0, 1, -1, 7, -5, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
  for (int frame : extremes) {
    const std::string path = pattern->path_for(frame);
    check(pattern->has_frame_field() || path == pattern_text);
  }
  if (frames && pattern->has_frame_field()) {
    // Distinct frames name distinct files.
    std::unordered_set<std::string> paths;
    std::size_t n = 0;
    for (int frame : *frames) {
      if (++n > 1000) break;
      check(paths.insert(pattern->path_for(frame)).second);
    }
  }
  return 0;
}
