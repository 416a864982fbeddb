// The entry point's dispatch and the four small commands, through the built module.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/effect/module_host.h"

namespace effect_test {
namespace {

constexpr char kAboutText[] =
    "ZEV Classic LD Model, v1.0\rCopyright 2026 the lens toolkit developers.";

// Compares raw bytes, padding included, so the expected struct has to start as a copy of the
// actual one, with single fields then changed.
bool same_bytes(const PF_OutData& a, const PF_OutData& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// googletest builds a new fixture for each test, so the host's counters and out_data start afresh
// every time.
class EffectCommands : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test calls into a module that
  // did not load.
  void SetUp() override { ASSERT_TRUE(host.loaded()) << dlerror(); }
  module_host host;
};

TEST_F(EffectCommands, UnhandledCommandsSucceedAndLeaveOutDataUntouched) {
  // Taken once before the loop, so a change made by any command also shows up in the checks of the
  // later ones.
  const PF_OutData before = host.out_data;
  for (PF_Cmd cmd : {2, 3, 5, 6, 7, 8, 9, 12, 13, 16, 18, 22, 25, 100, -1, -24}) {
    EXPECT_EQ(host.call(cmd), PF_Err_NONE) << "command " << cmd;
    EXPECT_TRUE(same_bytes(host.out_data, before)) << "command " << cmd;
  }
  EXPECT_EQ(host.acquired, 0);
  EXPECT_EQ(host.add_calls, 0);
}

TEST_F(EffectCommands, AboutWritesNameVersionAndNoticeSeparatedByCarriageReturn) {
  ASSERT_EQ(host.call(PF_Cmd_ABOUT), PF_Err_NONE);
  const std::string msg = host.out_data.return_msg;
  EXPECT_EQ(msg, kAboutText);
  EXPECT_EQ(msg.find('\n'), std::string::npos);
  EXPECT_EQ(msg.find('\r'), std::strlen("ZEV Classic LD Model, v1.0"));
  // The counts of one each show that the suite is fetched once and given back, not kept for later
  // calls.
  EXPECT_EQ(host.acquired, 1);
  EXPECT_EQ(host.released, 1);
}

// Without a basic suite, or with the ANSI suite refused, the text commands fail with 516 and write
// nothing; no suite stays acquired.
TEST_F(EffectCommands, TextCommandsFailWithoutTheAnsiSuite) {
  // Passed as `extra` to both commands, so that COMPLETELY_GENERAL has a text it could have copied
  // and its failure comes from the suite alone.
  char text[] = "abc";
  struct situation {
    const char* what;
    bool no_basic_suite;
    const char* refused;
  };
  for (const situation& s : {situation{"no basic suite", true, ""},
                             situation{"ANSI suite refused", false, "PF ANSI Suite"}}) {
    host.in_data.pica_basicP = s.no_basic_suite ? nullptr : &host.basic_;
    host.refused_suite = s.refused;
    for (PF_Cmd cmd : {PF_Cmd_ABOUT, PF_Cmd_COMPLETELY_GENERAL}) {
      // A pattern that is not zero makes a stray write visible even when it writes zeros, as
      // clearing return_msg would.
      std::memset(&host.out_data, 0xA5, sizeof host.out_data);
      const PF_OutData before = host.out_data;
      EXPECT_EQ(host.call(cmd, nullptr, nullptr, text), PF_Err_BAD_CALLBACK_PARAM)
          << s.what << ", command " << cmd;
      EXPECT_TRUE(same_bytes(host.out_data, before)) << s.what << ", command " << cmd;
    }
  }
  EXPECT_EQ(host.acquired, host.released);
}

TEST_F(EffectCommands, GlobalSetupWritesVersionAndFlagsEveryTime) {
  // A copy of the suite at another address: the second round shows that setup writes the same
  // values again when called anew with a different suite pointer.
  SPBasicSuite other = host.basic_;
  for (SPBasicSuite* basic : {&host.basic_, &other}) {
    std::memset(&host.out_data, 0xA5, sizeof host.out_data);
    // Starting from the patterned struct, only the three fields set below may differ; a write to
    // any other field fails the byte comparison.
    PF_OutData expected = host.out_data;
    expected.my_version = 0x80001;
    expected.out_flags = 0;
    expected.out_flags2 = 0x400 | 0x1000;
    host.in_data.pica_basicP = basic;
    ASSERT_EQ(host.call(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    EXPECT_TRUE(same_bytes(host.out_data, expected));
  }
  EXPECT_EQ(host.acquired, 0);
}

// Two pixels on each side add four to each dimension, so 1920x1080 becomes 1924x1084 and even an
// empty 0x0 input becomes 4x4. The origin (2, 2) is where the input sits in the larger frame.
TEST_F(EffectCommands, FrameSetupGrowsTheInputByTwoPixelsOnEverySide) {
  struct frame_case {
    A_long width, height;
    A_long out_width, out_height;
    const char* line;
  };
  for (const frame_case& c : {frame_case{1920, 1080, 1924, 1084, "1924 1084\n"},
                              frame_case{0, 0, 4, 4, "4 4\n"}, frame_case{7, 1, 11, 5, "11 5\n"}}) {
    PF_ParamDef input;
    std::memset(&input, 0, sizeof input);
    input.u.ld.width = c.width;
    input.u.ld.height = c.height;
    // Only the input layer is supplied, so the command must manage without any further parameter.
    PF_ParamDef* params[] = {&input};
    std::memset(&host.out_data, 0xA5, sizeof host.out_data);
    PF_OutData expected = host.out_data;
    expected.width = c.out_width;
    expected.height = c.out_height;
    expected.origin.h = 2;
    expected.origin.v = 2;

    // The capture has to exist before the call, because the command also prints the new size to
    // standard output and that line is checked.
    stdout_capture out;
    ASSERT_EQ(host.call(PF_Cmd_FRAME_SETUP, params), PF_Err_NONE);
    EXPECT_EQ(out.text(), c.line);
    EXPECT_TRUE(same_bytes(host.out_data, expected)) << c.width << " x " << c.height;
  }
}

// return_msg holds 255 characters and a terminator: longer texts are cut there, and nothing past
// the field changes.
TEST_F(EffectCommands, CompletelyGeneralCopiesExtraIntoReturnMsg) {
  // The letters cycle through the alphabet, so a text copied from the wrong place would not match,
  // as it could with one repeated letter.
  const std::string long_text = [] {
    std::string t;
    for (int i = 0; i < 1000; ++i)
      t.push_back(char('a' + i % 26));
    return t;
  }();
  struct text_case {
    std::string extra;
    std::string expected;
  };
  for (const text_case& c :
       {text_case{"abc", "abc"}, text_case{"", ""}, text_case{long_text, long_text.substr(0, 255)},
        text_case{long_text.substr(0, 255), long_text.substr(0, 255)}}) {
    std::memset(&host.out_data, 0xA5, sizeof host.out_data);
    const PF_OutData before = host.out_data;
    // The call takes a pointer to writable characters, hence the copy. For the empty case
    // &extra[0] points at the terminator, so the module sees an empty text rather than null.
    std::string extra = c.extra;
    ASSERT_EQ(host.call(PF_Cmd_COMPLETELY_GENERAL, nullptr, nullptr, &extra[0]), PF_Err_NONE);
    EXPECT_EQ(std::string(host.out_data.return_msg), c.expected);
    // Everything outside return_msg is as it was.
    PF_OutData outside = host.out_data;
    // Puts the fill pattern back over the one field that may change, so that comparing the whole
    // struct then tests everything around it.
    std::memset(outside.return_msg, 0xA5, sizeof outside.return_msg);
    EXPECT_TRUE(same_bytes(outside, before)) << c.extra.size() << " characters";
  }
  // One acquire and one release for each of the four texts, the empty one included.
  EXPECT_EQ(host.acquired, 4);
  EXPECT_EQ(host.released, 4);
}

// A null `extra` succeeds just as an empty text does. Only the first character is checked, which
// leaves open what follows the terminator.
TEST_F(EffectCommands, CompletelyGeneralWithoutExtraWritesAnEmptyText) {
  ASSERT_EQ(host.call(PF_Cmd_COMPLETELY_GENERAL, nullptr, nullptr, nullptr), PF_Err_NONE);
  EXPECT_EQ(host.out_data.return_msg[0], '\0');
}

}  // namespace
}  // namespace effect_test
