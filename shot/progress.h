// Progress of a frame sequence on standard error: a bar with frames per second and time left on a
// terminal, one line per frame otherwise, nothing when quiet.
#ifndef LDWARP_PROGRESS_H
#define LDWARP_PROGRESS_H

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace ldw {

enum class progress_style { bar, lines, quiet };

// `bar` when `fd` is a terminal, `lines` otherwise, `quiet` when asked.
progress_style choose_progress_style(bool quiet, int fd);

// "0:07", "12:34", "1:02:03"; "--:--" for a time not known yet.
std::string duration_text(double seconds);

class progress {
 public:
  using clock = std::function<double()>;  // seconds since any fixed instant

  progress(std::ostream& out, progress_style style, std::size_t total_frames, clock now = {});

  // Reports that `frame` has been written to `output`.
  void frame_done(int frame, const std::string& output);
  // Ends the bar's line; nothing for the other styles.
  void finish();

 private:
  std::ostream& out_;
  progress_style style_;
  std::size_t total_;
  std::size_t done_ = 0;
  clock now_;
  double start_;
  bool bar_open_ = false;
};

}  // namespace ldw

#endif  // LDWARP_PROGRESS_H
