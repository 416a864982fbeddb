/*
 * Tests how a pattern such as plate.%04d.exr becomes a file name for a frame, how text such as
 * 1-10x3 becomes a list of frames, and how missing input files are reported. Parsing gives a
 * result that holds a value or an error: accepted cases go on to path_for or a comparison of the
 * list, refused ones to expect_refused. The refusal tables match only a telling part of the
 * message, while the missing-file test fixes its full wording.
 */
#include "plates/frame_sequence.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct pattern_case {
  const char* pattern;
  int frame;
  const char* expected;
};

// Text the parser must refuse, and words its message must contain.
struct refusal_case {
  const char* text;
  const char* in_message;
};

// A template because parse and parse_frame_list return results of different types, of which only
// ok() and message() are needed here.
template <class T>
void expect_refused(const ldw::result<T>& r, const refusal_case& c) {
  // A failed ASSERT returns from this helper alone: the message check is skipped, but the caller's
  // loop goes on to its next case.
  ASSERT_FALSE(r.ok()) << '"' << c.text << '"';
  EXPECT_NE(r.message().find(c.in_message), std::string::npos) << c.text << ": " << r.message();
}

TEST(FramePattern, ExpandsEveryFieldForm) {
  // INT_MIN is here because its magnitude, 2147483648, does not fit in an int: code that negates
  // the frame to print its digits would overflow.
  const pattern_case cases[] = {
      {"plate.%04d.exr", 7, "plate.0007.exr"},
      {"plate.%04d.exr", 12345, "plate.12345.exr"},  // wider than the field: all digits
      {"plate.%d.exr", 7, "plate.7.exr"},
      {"plate.####.exr", 1001, "plate.1001.exr"},
      {"plate.####.exr", 42, "plate.0042.exr"},
      {"plate.#.exr", 12, "plate.12.exr"},
      {"shot_%02d/plate.exr", 3, "shot_03/plate.exr"},  // the field may sit in a folder name
      {"%06d", 1, "000001"},
      // As with printf, the sign counts towards the width.
      {"plate.%04d.exr", -5, "plate.-005.exr"},
      {"plate.###.exr", -12, "plate.-12.exr"},
      {"plate.%d.exr", INT_MIN, "plate.-2147483648.exr"},
      {"plate.%d.exr", INT_MAX, "plate.2147483647.exr"},
  };
  for (const pattern_case& c : cases) {
    ldw::result<ldw::frame_pattern> p = ldw::frame_pattern::parse(c.pattern);
    ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.message();
    EXPECT_TRUE(p->has_frame_field()) << c.pattern;
    EXPECT_EQ(p->path_for(c.frame), c.expected) << c.pattern << " frame " << c.frame;
  }
}

// Digits and blanks in a name are plain text: without a field the pattern is still valid, and
// path_for gives the same name whatever the frame.
TEST(FramePattern, TextWithoutFieldNamesOneFile) {
  ldw::result<ldw::frame_pattern> p = ldw::frame_pattern::parse("still 100.exr");
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(p->has_frame_field());
  EXPECT_EQ(p->path_for(3), "still 100.exr");
}

// A run of @ is a frame field only in a sequence's name that has no # or % field; anywhere else it
// is a letter.
TEST(FramePattern, AtSignsAreAFieldOnlyOfASequenceWithoutAnother) {
  using at = ldw::frame_pattern::at_signs;
  struct at_case {
    const char* pattern;
    at signs;
    // The at_case table needs no flag for the field, since a field always changes the text for
    // frame 7.
    const char* expected;  // frame 7; the pattern itself when it has no field
  };
  const at_case cases[] = {
      {"plate.@@@@.exr", at::frame_field, "plate.0007.exr"},
      {"plate.@.exr", at::frame_field, "plate.7.exr"},
      {"plate.@@@@.exr", at::letters, "plate.@@@@.exr"},
      {"a@2x.png", at::letters, "a@2x.png"},
      {"shot@2x.####.exr", at::frame_field, "shot@2x.0007.exr"},  // the # field wins
      {"user@host/plate.%04d.exr", at::frame_field, "user@host/plate.0007.exr"},
  };
  for (const at_case& c : cases) {
    ldw::result<ldw::frame_pattern> p = ldw::frame_pattern::parse(c.pattern, c.signs);
    ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.message();
    EXPECT_EQ(p->has_frame_field(), std::string(c.expected) != c.pattern) << c.pattern;
    EXPECT_EQ(p->path_for(7), c.expected) << c.pattern;
  }
  // Two runs of @ are as ambiguous as two runs of #, so neither is picked; shot@2x.####.exr passes
  // above because its @ is then a letter.
  expect_refused(ldw::frame_pattern::parse("a@@.@@.exr", at::frame_field),
                 refusal_case{"a@@.@@.exr", "more than one"});
}

TEST(FramePattern, RefusesWhatIsNotAFrameField) {
  // Both ends of the width are covered: %00d asks for a width of zero, %099d and 21 # signs for
  // too much. A second field is refused even when it is written the same way as the first.
  const refusal_case cases[] = {
      {"plate.%%.%04d.exr", "%%"},
      {"plate.%s.exr", "%s"},
      {"plate.%4d.exr", "unsupported"},  // printf pads with blanks here; no such file names
      {"plate.%x.exr", "%x"},
      {"plate.%0d.exr", "unsupported"},
      {"plate.%00d.exr", "width"},
      {"plate.%", "unsupported"},
      {"plate.%04d.%04d.exr", "more than one"},
      {"plate.##.%d.exr", "more than one"},
      {"plate.##_##.exr", "more than one"},
      {"plate.%099d.exr", "width"},
      {"plate.#####################.exr", "width"},  // 21 characters wide
  };
  for (const refusal_case& c : cases) {
    ldw::result<ldw::frame_pattern> p = ldw::frame_pattern::parse(c.text);
    expect_refused(p, c);
    EXPECT_NE(p.message().find(c.text), std::string::npos) << p.message();  // names the pattern
  }
}

TEST(FrameList, ParsesRangesStepsAndLists) {
  struct list_case {
    const char* text;
    std::vector<int> frames;
  };
  // In -3--1 the middle dash makes the range and the other two are signs. In 1-5,3,1-2 a repeated
  // frame keeps its first place. The last case steps from 2147483646 to 2147483651, past the
  // largest int, so the list must end after one frame without the counter wrapping round.
  const list_case cases[] = {
      {"1001-1005", {1001, 1002, 1003, 1004, 1005}},
      {"1-10x3", {1, 4, 7, 10}},
      {"1-10x4", {1, 5, 9}},  // the end need not be on the step
      {"1,5,9", {1, 5, 9}},
      {"1-3,20-30x5", {1, 2, 3, 20, 25, 30}},
      {"5", {5}},
      {"7-7", {7}},
      {"-3--1", {-3, -2, -1}},
      {"-2-2", {-2, -1, 0, 1, 2}},
      {"-5", {-5}},
      {" 1 , 2 ", {1, 2}},
      {"9,1-3", {9, 1, 2, 3}},         // the order as written
      {"1-5,3,1-2", {1, 2, 3, 4, 5}},  // a repeated frame is rendered once
      {"2147483646-2147483647x5", {2147483646}},
  };
  for (const list_case& c : cases) {
    ldw::result<std::vector<int>> frames = ldw::parse_frame_list(c.text);
    ASSERT_TRUE(frames.ok()) << c.text << ": " << frames.message();
    EXPECT_EQ(*frames, c.frames) << c.text;
  }
}

TEST(FrameList, RefusesMalformedLists) {
  // Blanks may surround a number but do not separate two, so "1 2" fails at the 2. 2147483648 is
  // one past the largest int, and 0-20000000 fails on its count of 20000001 frames although both
  // ends are valid.
  const refusal_case cases[] = {
      {"", "no frames"},
      {"  ", "no frames"},
      {"1-", "expected a frame number"},
      {"10-1", "ends before it starts"},
      {"1-10x0", "positive step"},
      {"1-10x-2", "positive step"},
      {"1-10x", "positive step"},
      {"5x2", "needs a range"},
      {"1,,2", "expected a frame number"},
      {"1,", "expected a frame number"},
      {"a", "expected a frame number"},
      {"1-10y", "unexpected 'y'"},
      {"1 2", "unexpected '2'"},
      {"99999999999", "out of range"},
      {"1-2147483648", "out of range"},
      {"0-20000000", "more than"},
  };
  for (const refusal_case& c : cases)
    expect_refused(ldw::parse_frame_list(c.text), c);
}

TEST(MissingFrames, TheListShowsTheFirstFewAndCountsTheRest) {
  struct tcase {
    // How many frames to ask for, numbered from 1; all of them are missing.
    int frames;
    std::string message;
  };
  // The files are under a folder that is not there, so that each look is quick.
  const tcase cases[] = {
      {1, "an input frame is missing: 1 (\"/ldwarp-none/1\")"},
      {5,
       "5 input frames are missing: 1 (\"/ldwarp-none/1\"), 2 (\"/ldwarp-none/2\"), 3 "
       "(\"/ldwarp-none/3\"), 4 (\"/ldwarp-none/4\"), 5 (\"/ldwarp-none/5\")"},
      {10'000'000,
       "10000000 input frames are missing: 1 (\"/ldwarp-none/1\"), 2 (\"/ldwarp-none/2\"), 3 "
       "(\"/ldwarp-none/3\"), 4 (\"/ldwarp-none/4\"), 5 (\"/ldwarp-none/5\") and 9999995 more"},
  };
  // Five names are the most that are shown: five missing frames are all listed with no "more" at
  // the end, and ten million give 10000000 - 5 = 9999995 more. The full count must still be right,
  // so the check cannot stop at the fifth.
  for (const tcase& c : cases) {
    std::vector<int> frames(std::size_t(c.frames));
    for (int i = 0; i < c.frames; ++i)
      frames[std::size_t(i)] = i + 1;
    ldw::status s =
        ldw::check_frames_exist(frames, [](int f) { return "/ldwarp-none/" + std::to_string(f); });
    ASSERT_FALSE(s) << c.frames;
    EXPECT_EQ(s.message(), c.message);
    EXPECT_EQ(s.kind(), ldw::error_kind::not_found);
    // The error's path is that of the first missing frame alone, however many the message names.
    EXPECT_EQ(s.path(), "/ldwarp-none/1");
  }
}

}  // namespace
