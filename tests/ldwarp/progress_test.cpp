/*
 * Checks the text of the progress report in its three styles. The timed tests pass in a clock they
 * move by hand, so the rate and the time left, both worked out from the time since construction,
 * come out as exact strings.
 */
#include "shot/progress.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

namespace {

TEST(Progress, DurationText) {
  struct duration_case {
    double seconds;
    const char* text;
  };
  // Seconds are rounded to the nearest whole one before they are split, so 59.6 carries into 1:00.
  // 3723 is 3600 + 2 * 60 + 3, and hours appear only when needed.
  const duration_case cases[] = {
      {0, "0:00"},       {59.4, "0:59"}, {59.6, "1:00"}, {61, "1:01"},
      {3723, "1:02:03"}, {-1, "--:--"},  {NAN, "--:--"}, {INFINITY, "--:--"},
  };
  for (const duration_case& c : cases)
    EXPECT_EQ(ldw::duration_text(c.seconds), c.text) << c.seconds;
}

TEST(Progress, OneLinePerFrameWithRateAndTimeLeft) {
  double now = 100.0;
  std::ostringstream out;
  // The lambda reads now by reference, so now must outlive p.
  ldw::progress p(out, ldw::progress_style::lines, 4, [&] { return now; });
  now = 102.0;  // 1 frame in 2 s: 0.5 fps, 3 frames left take 6 s
  p.frame_done(1001, "out.1001.exr");
  now = 103.0;  // 2 frames in 3 s: 0.67 fps, 2 frames left take 3 s
  p.frame_done(1002, "out.1002.exr");
  p.finish();
  EXPECT_EQ(out.str(),
            "frame 1001 (1/4) -> out.1001.exr  0.50 fps, 0:06 left\n"
            "frame 1002 (2/4) -> out.1002.exr  0.67 fps, 0:03 left\n");
}

TEST(Progress, BarRedrawsOneLineAndEndsIt) {
  double now = 0.0;
  std::ostringstream out;
  ldw::progress p(out, ldw::progress_style::bar, 3, [&] { return now; });
  now = 1.0;
  p.frame_done(1, "a");
  std::string first = out.str();
  EXPECT_EQ(first.front(), '\r');
  // One frame of three fills 10 of the 30 cells; at 1 fps the other two take 2 s.
  EXPECT_NE(first.find("[##########....................] 1/3 frames  1.00 fps  0:02 left"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find('\n'), std::string::npos);
  now = 3.0;
  p.frame_done(2, "b");
  p.frame_done(3, "c");
  p.finish();
  std::string all = out.str();
  EXPECT_NE(all.find("[##############################] 3/3 frames  1.00 fps  0:00 left"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.back(), '\n');
  // Redraws must not add line breaks, so the whole run holds just the closing one.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
}

TEST(Progress, QuietWritesNothing) {
  std::ostringstream out;
  ldw::progress p(out, ldw::progress_style::quiet, 2);
  p.frame_done(1, "a");
  p.frame_done(2, "b");
  p.finish();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(ldw::choose_progress_style(true, 2), ldw::progress_style::quiet);
}

}  // namespace
