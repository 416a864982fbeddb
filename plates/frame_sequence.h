// File name patterns of frame sequences and lists of frame numbers.
//
// A pattern holds at most one frame field: `%d` (no padding), `%0Nd` (at least N digits, zero
// padded) or a run of N `#` (the same as `%0Nd`), and, in the name of a sequence that has none of
// those, a run of N `@` (the same again). The pattern is expanded here, never handed to
// printf. As with printf, a minus sign counts towards the width: frame -5 in `%04d` is "-005".
//
// Frame lists are comma-separated items: `N`, `A-B` (A to B inclusive) and `A-BxS` (every S-th
// frame from A up to B). Negative numbers take a leading minus: `-10--1`, `-5-5`.
#ifndef LDWARP_FRAME_SEQUENCE_H
#define LDWARP_FRAME_SEQUENCE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ldw {

class frame_pattern {
 public:
  // Whether a run of `@` is a frame field: only in a name given as a sequence's (frames are asked
  // for), so that a single file such as a@2x.png keeps its name; `#` and `%` fields always are.
  enum class at_signs { letters, frame_field };
  // Parses `text`. A text without a frame field is a valid pattern naming one file.
  static result<frame_pattern> parse(const std::string& text, at_signs at = at_signs::letters);

  bool has_frame_field() const { return has_field_; }
  // The file name for `frame`; the text itself when there is no frame field.
  std::string path_for(int frame) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string prefix_;
  std::string suffix_;
  bool has_field_ = false;
  int width_ = 0;
};

// The longest frame list accepted; a longer one is almost certainly a typing error.
constexpr std::size_t max_frames_in_list = 10'000'000;

// Frames of `text` in the order written; a frame named twice is kept at its first place only.
result<std::vector<int>> parse_frame_list(const std::string& text);

// Every frame whose file `path_of(frame)` does not exist, counted in one error that names the first
// few: "an input frame is missing: 1003 ("plate.1003.png")", "2 input frames are missing: ...", "
// 9000 input frames are missing: A, B, C, D, E and 8995 more". A render and a farm submission
// refuse a sequence with the same words.
status check_frames_exist(const std::vector<int>& frames,
                          const std::function<std::string(int)>& path_of);

}  // namespace ldw

#endif  // LDWARP_FRAME_SEQUENCE_H
