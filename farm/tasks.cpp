/*
 * Splits a frame list into tasks, writes frames back as list text and reads the numbers a
 * scheduler passes as text. Task index and CPU count share one digit parser, whose -1 the first
 * turns into an error and the second skips. No state is kept, so equal input gives equal chunks.
 */
#include "farm/tasks.h"

#include <cerrno>
#include <cstdlib>

namespace ldw {

namespace {

// A whole number in [0, max] written in decimal digits alone, or -1.
long long whole_number(const std::string& text, long long max) {
  // Eighteen digits fit a long long, so strtoll cannot overflow; the digit test also bars the
  // signs and leading spaces it would accept.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  return v <= max ? v : -1;
}

}  // namespace

std::vector<std::vector<int>> split_frames(const std::vector<int>& frames, int chunk) {
  std::vector<std::vector<int>> tasks;
  // A chunk of 0 would never advance i. 25 frames by 10 give 10, 10 and 5.
  for (std::size_t i = 0; i < frames.size(); i += std::size_t(chunk)) {
    std::size_t end = std::min(frames.size(), i + std::size_t(chunk));
    tasks.emplace_back(frames.begin() + i, frames.begin() + end);
  }
  return tasks;
}

std::string frame_list_text(const std::vector<int>& frames) {
  std::string text;
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t j = i;
    // A repeat ends a run: 5, 5, 6 becomes "5,5-6". The INT32_MAX test keeps the + 1 from
    // overflowing.
    while (j + 1 < frames.size() && frames[j] != INT32_MAX && frames[j + 1] == frames[j] + 1)
      ++j;
    if (!text.empty()) text += ",";
    text += std::to_string(frames[i]);
    if (j > i) text += "-" + std::to_string(frames[j]);
    i = j + 1;
  }
  return text;
}

result<int> parse_task_index(const std::string& text, const std::string& origin,
                             std::size_t count) {
  long long v = whole_number(text, INT32_MAX);
  if (v < 0) return error{origin + " \"" + text + "\": expected a task number from 0"};
  if (std::size_t(v) >= count)
    return error{origin + " " + text + ": the frames make " + std::to_string(count) +
                 (count == 1 ? " task" : " tasks") + ", numbered from 0 to " +
                 std::to_string(count - 1)};
  return int(v);
}

int allocated_cpus(const char* cpus_per_task, const char* cpus_on_node) {
  for (const char* v : {cpus_per_task, cpus_on_node}) {
    if (!v) continue;
    long long n = whole_number(v, 1 << 16);
    // Zero or unreadable text falls through to the next variable.
    if (n > 0) return int(n);
  }
  return 0;
}

}  // namespace ldw
