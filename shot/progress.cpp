/*
 * Counts finished frames and reports each one, with the average rate so far and an estimate of the
 * time left, in the style chosen beforehand. The clock starts at construction, so time spent
 * between that and the first frame lowers the rate. The bar leaves its line open between frames,
 * and finish has to close it before other text goes to the same stream.
 */
#include "shot/progress.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include <unistd.h>

#include "base/outside_text.h"

namespace ldw {

progress_style choose_progress_style(bool quiet, int fd) {
  if (quiet) return progress_style::quiet;
  return ::isatty(fd) ? progress_style::bar : progress_style::lines;
}

std::string duration_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  // Rounding before the split lets the seconds carry: 59.6 becomes 60 and prints as 1:00, not
  // 0:60.
  long s = std::lround(seconds);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

progress::progress(std::ostream& out, progress_style style, std::size_t total_frames, clock now)
    : out_(out), style_(style), total_(total_frames), now_(std::move(now)) {
  if (!now_)
    now_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  start_ = now_();
}

void progress::frame_done(int frame, const std::string& output) {
  ++done_;
  if (style_ == progress_style::quiet) return;
  double elapsed = now_() - start_;
  double fps = elapsed > 0 ? done_ / elapsed : 0.0;
  // -1 marks an unknown time, which duration_text prints as --:--.
  double left = fps > 0 ? (total_ - done_) / fps : -1.0;
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.2f fps", fps);
  if (style_ == progress_style::lines) {
    out_ << "frame " << frame << " (" << done_ << "/" << total_ << ") -> " << printable(output)
         << "  " << rate << ", " << duration_text(left) << " left\n";
    out_.flush();
    return;
  }
  constexpr int width = 30;
  // Multiplying before the integer division keeps the fraction: 7 of 20 frames give 210 / 20 = 10
  // marks, where 7 / 20 first would give 0.
  int filled = total_ ? static_cast<int>(width * done_ / total_) : width;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), '.');
  // \r returns to the start of the line; \033[K clears what a longer previous line left.
  out_ << "\r[" << bar << "] " << done_ << "/" << total_ << " frames  " << rate << "  "
       << duration_text(left) << " left\033[K";
  out_.flush();
  bar_open_ = true;
}

void progress::finish() {
  if (bar_open_) out_ << "\n";
  out_.flush();
  // A second call then adds no further newline.
  bar_open_ = false;
}

}  // namespace ldw
