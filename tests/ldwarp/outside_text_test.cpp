// Text from outside in messages: control characters written out, a library's repeated lines
// counted, lists cut short.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/outside_text.h"

namespace {

TEST(OutsideText, ControlCharactersAreWrittenOutAndNothingElse) {
  struct tcase {
    std::string in;
    std::string out;
  };
  const tcase cases[] = {
      {"plate.%04d.exr", "plate.%04d.exr"},
      {"a\x1b[2Jb", "a\\e[2Jb"},
      {"line\nnext\r\t", "line\\nnext\\r\\t"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7F"},
      {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94"},  // UTF-8 stays
      {"csi\xc2\x9b" "2J", "csi\\u009B2J"},                       // a C1 control in UTF-8
      {"raw\x9b" "2J", "raw\\x9B2J"},                              // a byte that is not UTF-8
      {"cut\xe2\x80", "cut\\xE2\\x80"},
      {"back\\slash", "back\\slash"},
  };
  for (const tcase& c : cases) {
    EXPECT_EQ(ldw::printable(c.in), c.out) << c.out;
    EXPECT_EQ(ldw::printable(ldw::printable(c.in)), c.out) << "twice: " << c.out;
  }
}

TEST(OutsideText, ALibrarysRepeatedLinesAreCountedOnce) {
  // As the TIFF reader reports a strip cut short, once per strip it tries.
  std::string repeated;
  for (int y = 0; y < 512; y += 32)
    repeated += "TIFFReadEncodedStrip failed reading line y=" + std::to_string(y) +
                ",z=0: Read error at scanline 4294967295; got 0 bytes, expected 2289\n";
  EXPECT_EQ(ldw::library_message(repeated),
            "TIFFReadEncodedStrip failed reading line y=0,z=0: Read error at scanline 4294967295; "
            "got 0 bytes, expected 2289 (and 15 more like it)");
  EXPECT_EQ(ldw::library_message("first\nsecond\nfirst\n"), "first (and 1 more like it); second");
  EXPECT_EQ(ldw::library_message(""), "unknown error");
  EXPECT_EQ(ldw::library_message(" \n"), "unknown error");
  const std::string long_line(1000, 'x');
  EXPECT_EQ(ldw::library_message(long_line), std::string(ldw::max_library_message, 'x') + "...");
  EXPECT_EQ(ldw::library_message("bad \x1b[31mred"), "bad \\e[31mred");
}

TEST(OutsideText, AListShowsItsFirstItemsAndCountsTheRest) {
  EXPECT_EQ(ldw::bounded_list({"a"}, 1), "a");
  EXPECT_EQ(ldw::bounded_list({"a", "b", "c", "d", "e"}, 5), "a, b, c, d, e");
  EXPECT_EQ(ldw::bounded_list({"a", "b", "c", "d", "e", "f", "g"}, 7), "a, b, c, d, e and 2 more");
  EXPECT_EQ(ldw::bounded_list({"a", "b"}, 1000), "a, b and 998 more");
}

}  // namespace
