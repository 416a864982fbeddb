/*
 * Turns frame numbers into file names and text into frame numbers, and checks that the named files
 * exist. A pattern is parsed once into prefix, width and suffix, which path_for joins around each
 * number; a frame list is read left to right by one cursor into distinct frames. Bad text comes
 * back as an error that quotes it, and a list is refused whole at its first bad item.
 */
#include "plates/frame_sequence.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <unordered_set>

#include "base/outside_text.h"

namespace ldw {
namespace {

// The longest int, -2147483648, takes 11 characters, so this width leaves room to pad any frame.
constexpr int max_field_width = 20;

error pattern_error(const std::string& text, const std::string& what) {
  return error{"file name pattern \"" + text + "\": " + what};
}

}  // namespace

result<frame_pattern> frame_pattern::parse(const std::string& text, at_signs at) {
  frame_pattern p;
  p.text_ = text;
  std::size_t field_begin = std::string::npos;
  std::size_t field_end = 0;
  int width = 0;
  // The name's # and % fields first; where it has none and may hold an @ field, its runs of @.
  const bool at_field =
      at == at_signs::frame_field && text.find_first_of("#%") == std::string::npos;
  // The loop header does not advance `i`: each branch has to move past what it read, or return.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t begin = i;
    int this_width = 0;
    if (text[i] == '#' || (at_field && text[i] == '@')) {
      // A run of # or of @, one digit each.
      const char mark = text[i];
      // The whole run is one field: "####" has width 4, while "##.##" holds two fields and is
      // refused below.
      while (i < text.size() && text[i] == mark)
        ++i;
      this_width = static_cast<int>(i - begin);
    } else if (text[i] == '%') {
      ++i;
      if (i < text.size() && text[i] == 'd') {
        ++i;
        // Width 0 means no padding: path_for finds any number long enough already.
        this_width = 0;
      } else if (i < text.size() && text[i] == '0') {
        // `digits` starts after the 0 flag: in "%04d" it spans "4". "%0d" leaves it empty and is
        // refused.
        std::size_t digits = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
          ++i;
        if (i == digits || i >= text.size() || text[i] != 'd')
          return pattern_error(text, "unsupported conversion \"" +
                                         text.substr(begin, i - begin + 1) +
                                         "\"; a frame field is %d, %0Nd or a run of # or @");
        // The length is tested first, so std::stoi gets at most two digits and cannot throw for a
        // number out of range.
        if (i - digits > 2 || std::stoi(text.substr(digits, i - digits)) == 0 ||
            std::stoi(text.substr(digits, i - digits)) > max_field_width)
          return pattern_error(text,
                               "frame field width must be 1 to " + std::to_string(max_field_width));
        this_width = std::stoi(text.substr(digits, i - digits));
        ++i;
      } else if (i < text.size() && text[i] == '%') {
        return pattern_error(
            text, "\"%%\" is not supported; a frame field is %d, %0Nd or a run of # or @");
      } else {
        // "%4d" ends here too, as padding with blanks is not offered. For a % that ends the text,
        // substr gives the % alone.
        return pattern_error(text, "unsupported conversion \"" + text.substr(begin, 2) +
                                       "\"; a frame field is %d, %0Nd or a run of # or @");
      }
    } else {
      ++i;
      continue;
    }
    // This catches long runs of # or @; a %0Nd width has been checked by now.
    if (this_width > max_field_width)
      return pattern_error(text,
                           "frame field width must be 1 to " + std::to_string(max_field_width));
    if (field_begin != std::string::npos) return pattern_error(text, "more than one frame field");
    field_begin = begin;
    field_end = i;
    width = this_width;
  }
  if (field_begin != std::string::npos) {
    p.has_field_ = true;
    p.prefix_ = text.substr(0, field_begin);
    p.suffix_ = text.substr(field_end);
    p.width_ = width;
  }
  return p;
}

std::string frame_pattern::path_for(int frame) const {
  if (!has_field_) return text_;
  // Magnitude through int64 so that the most negative int has a positive counterpart.
  std::int64_t magnitude = frame < 0 ? -static_cast<std::int64_t>(frame) : frame;
  std::string digits = std::to_string(magnitude);
  std::size_t sign = frame < 0 ? 1 : 0;
  std::string padded;
  // The test also keeps the unsigned subtraction from wrapping. Frame -5 at width 4 has one digit
  // and a sign, so two zeros are added; 12345 at width 4 is written whole, never cut.
  if (digits.size() + sign < static_cast<std::size_t>(width_))
    padded.assign(static_cast<std::size_t>(width_) - digits.size() - sign, '0');
  return prefix_ + (frame < 0 ? "-" : "") + padded + digits + suffix_;
}

namespace {

// A cursor over the list. It refers to the caller's text, which has to outlive it, and `pos` moves
// past whatever was read.
struct list_parser {
  const std::string& text;
  std::size_t pos = 0;

  error fail(const std::string& what) const {
    return error{"frame list \"" + text + "\": " + what};
  }
  void skip_blanks() {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
      ++pos;
  }
  // An optionally signed decimal integer that fits an int.
  bool number(int& out, std::string& problem) {
    std::size_t start = pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    std::size_t digits = pos;
    std::int64_t value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      value = value * 10 + (text[pos] - '0');
      // One past the largest int is let through for the magnitude of -2147483648; the test after
      // the sign is applied refuses it when positive. Checking at each digit keeps `value` far
      // from overflowing.
      if (value > static_cast<std::int64_t>(std::numeric_limits<int>::max()) + 1) {
        problem = "frame number out of range at position " + std::to_string(start + 1);
        return false;
      }
      ++pos;
    }
    if (pos == digits) {
      problem = "expected a frame number at position " + std::to_string(start + 1);
      return false;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
      problem = "frame number out of range at position " + std::to_string(start + 1);
      return false;
    }
    out = static_cast<int>(value);
    return true;
  }
};

}  // namespace

result<std::vector<int>> parse_frame_list(const std::string& text) {
  list_parser p{text};
  std::vector<int> frames;
  std::unordered_set<int> seen;
  auto add = [&](int f) {
    if (seen.insert(f).second) frames.push_back(f);
  };
  p.skip_blanks();
  // Blank text gets a message of its own. A trailing comma, as in "1,", fails later, where
  // number() finds no digit.
  if (p.pos == text.size()) return p.fail("no frames given");
  for (;;) {
    p.skip_blanks();
    std::string problem;
    int first = 0;
    if (!p.number(first, problem)) return p.fail(problem);
    int last = first;
    std::int64_t step = 1;
    // The first '-' after a number marks a range and number() takes any sign that follows:
    // "-10--1" reads as -10, the mark, then -1. Blanks are skipped only around items, so "1 - 5"
    // is refused at its '-'.
    if (p.pos < text.size() && text[p.pos] == '-') {
      ++p.pos;
      if (!p.number(last, problem)) return p.fail(problem);
      if (last < first)
        return p.fail("range " + std::to_string(first) + "-" + std::to_string(last) +
                      " ends before it starts");
      if (p.pos < text.size() && text[p.pos] == 'x') {
        ++p.pos;
        int s = 0;
        std::size_t at = p.pos;
        // A signed step is refused even as "x+2", though number() accepts it. `text[at]` is read
        // only once number() has succeeded, so `at` lies within the text.
        if (!p.number(s, problem) || s <= 0 || text[at] == '-' || text[at] == '+')
          return p.fail("expected a positive step after 'x' at position " + std::to_string(at + 1));
        step = s;
      }
    } else if (p.pos < text.size() && text[p.pos] == 'x') {
      return p.fail("a step needs a range, as in 1-10x2 (position " + std::to_string(p.pos + 1) +
                    ")");
    }
    // Counted before any frame is added, so a huge range is refused without expanding it. 1-10x2
    // gives 9 / 2 + 1 = 5 frames: 1, 3, 5, 7 and 9. The difference of two ints may not fit an int,
    // hence int64.
    std::int64_t count = (static_cast<std::int64_t>(last) - first) / step + 1;
    // `frames` cannot exceed the limit, so the subtraction does not wrap. Frames of this item that
    // are already listed still count here.
    if (count > static_cast<std::int64_t>(max_frames_in_list - frames.size()))
      return p.fail("more than " + std::to_string(max_frames_in_list) + " frames");
    // `f` is 64-bit so that the step past a `last` of 2147483647 ends the loop rather than
    // overflowing.
    for (std::int64_t f = first; f <= last; f += step)
      add(static_cast<int>(f));
    p.skip_blanks();
    if (p.pos == text.size()) break;
    if (text[p.pos] != ',')
      return p.fail(std::string("unexpected '") + text[p.pos] + "' at position " +
                    std::to_string(p.pos + 1));
    ++p.pos;
  }
  return frames;
}

status check_frames_exist(const std::vector<int>& frames,
                          const std::function<std::string(int)>& path_of) {
  std::vector<std::string> missing;  // the first few, as the message names them
  std::string first;                 // the first missing file, the error's path
  std::size_t count = 0;
  for (int frame : frames) {
    std::error_code ec;
    const std::string path = path_of(frame);
    // With `ec` a failed lookup does not throw but returns false, so a file that cannot be
    // examined counts as missing too.
    if (std::filesystem::exists(path, ec)) continue;
    if (count == 0) first = path;
    ++count;
    // Only the first few are kept as text, while `count` goes on, so a long list of missing frames
    // stays cheap.
    if (missing.size() < list_items_shown)
      missing.push_back(std::to_string(frame) + " (\"" + path + "\")");
  }
  if (count == 0) return {};
  // The reason is looked up again for the first missing file; if that gives 0, ENOENT stands in.
  const int why = stat_errno(first);
  return file_error(
      std::string(count == 1 ? "an input frame is" : std::to_string(count) + " input frames are") +
          " missing: " + bounded_list(missing, count),
      first, why != 0 ? why : ENOENT);
}

}  // namespace ldw
