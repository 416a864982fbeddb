/*
 * Checks conversions between decimal text or doubles and fixed-point numbers held as an integer
 * count of 1/65536. Tables of cases pin the rounding, the refusals and the two text forms, and
 * random values are then sent through both forms and back through decimal_to_fixed. One rounding
 * rule serves text and doubles alike: an exact half goes away from zero.
 */
#include "lens_files/fixed_point.h"

#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace {

TEST(DecimalToFixed, RoundsToNearestSixtyFifthThousandthHalfAwayFromZero) {
  struct fixed_case {
    const char* text;
    // In units of 1/65536: 12.5 is 12.5 * 65536 = 819200.
    std::int64_t raw;
  };
  const fixed_case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"1", 65536},
      {"-1", -65536},
      {"+2", 131072},
      {".5", 32768},
      {"33", 2162688},
      {"3.14", 205783},  // 205783.04
      {"1e3", 65536000},
      {"1E1", 655360},
      {"2.5e-5", 2},     // 1.6384
      {"-0.05", -3277},  // -3276.8
      {"0.3", 19661},    // 19660.8
      // Exact halves of 1/65536: 0.5, 1.5, 2.5 units go away from zero, not to even.
      {"0.00000762939453125", 1},
      {"-0.00000762939453125", -1},
      {"0.0000228881835937500", 2},
      {"0.00003814697265625", 3},
      {"-0.00003814697265625", -3},
      // Just below a half: a double would read this as the exact half and round it up.
      {"0.0000076293945312499999999", 0},
      {"1e-400", 0},
      {"0000012.50000", 819200},
  };
  for (const fixed_case& c : cases) {
    ldw::result<std::int64_t> raw = ldw::decimal_to_fixed(c.text);
    ASSERT_TRUE(raw.ok()) << c.text << ": " << raw.message();
    EXPECT_EQ(*raw, c.raw) << c.text;
  }
}

TEST(DecimalToFixed, RefusesWhatIsNotADecimalNumber) {
  for (const char* text :
       {"", " ", "abc", "1.2.3", "1e", "1e+", "--1", "nan", "inf", "1,5", "0x10", "1 ", ".", "-"}) {
    ldw::result<std::int64_t> raw = ldw::decimal_to_fixed(text);
    EXPECT_FALSE(raw.ok()) << '"' << text << '"';
    // EXPECT_FALSE does not end the test, so the message is looked at only when the text was in
    // fact refused.
    if (!raw.ok()) {
      EXPECT_NE(raw.message().find("not a number"), std::string::npos);
    }
  }
  // These are well-formed numbers refused for their size, hence another message; the tiny 1e-400
  // above is accepted and rounds to 0.
  for (const char* text : {"1e400", "99999999999999999999", "-1e20"}) {
    ldw::result<std::int64_t> raw = ldw::decimal_to_fixed(text);
    EXPECT_FALSE(raw.ok()) << text;
    if (!raw.ok()) {
      EXPECT_NE(raw.message().find("too large"), std::string::npos);
    }
  }
}

TEST(DoubleToFixed, RoundsHalfAwayFromZeroAndRefusesNonFinite) {
  // Dividing by a power of two is exact here, so the argument is a true half: 2.5 units must give
  // 3, where rounding to even would give 2.
  EXPECT_EQ(*ldw::double_to_fixed(2.5 / 65536.0), 3);
  EXPECT_EQ(*ldw::double_to_fixed(-2.5 / 65536.0), -3);
  EXPECT_EQ(*ldw::double_to_fixed(-0.05), -3277);
  EXPECT_EQ(*ldw::double_to_fixed(1000.0), 65536000);
  EXPECT_FALSE(ldw::double_to_fixed(std::numeric_limits<double>::quiet_NaN()).ok());
  EXPECT_FALSE(ldw::double_to_fixed(std::numeric_limits<double>::infinity()).ok());
  EXPECT_FALSE(ldw::double_to_fixed(1e300).ok());
}

TEST(FixedToText, ExactAndShortestForms) {
  struct text_case {
    std::int64_t raw;
    const char* exact;
    const char* shortest;
  };
  // The short form need only read back to the same raw value: 3.14 is 205783.04 units, which
  // rounds to 205783. For raw 1 both 0.00001 (0.65536 units) and 0.00002 (1.31072 units) would do;
  // the one nearer to the exact value is expected.
  const text_case cases[] = {
      {205783, "3.1399993896484375", "3.14"},
      {2162688, "33", "33"},
      {65536000, "1000", "1000"},
      {-655360, "-10", "-10"},
      {-32768, "-0.5", "-0.5"},
      {1, "0.0000152587890625", "0.00002"},
      {-1, "-0.0000152587890625", "-0.00002"},
      {0, "0", "0"},
      {std::numeric_limits<std::int32_t>::min(), "-32768", "-32768"},
  };
  for (const text_case& c : cases) {
    EXPECT_EQ(ldw::fixed_to_exact_text(c.raw), c.exact) << c.raw;
    EXPECT_EQ(ldw::fixed_to_short_text(c.raw), c.shortest) << c.raw;
  }
}

TEST(FixedToText, BothFormsReadBackToTheSameRawValue) {
  std::mt19937 rng(20261222);
  // Covers the whole signed 32-bit raw range, from -32768 to just below 32768, with a fixed seed
  // so that a failure can be repeated.
  std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
  for (int i = 0; i < 20000; ++i) {
    std::int64_t raw = any(rng);
    ASSERT_EQ(*ldw::decimal_to_fixed(ldw::fixed_to_exact_text(raw)), raw);
    ASSERT_EQ(*ldw::decimal_to_fixed(ldw::fixed_to_short_text(raw)), raw);
  }
}

}  // namespace
