// The plug-in property list that the build writes beside the module, byte for byte.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "resources/pipl_layout.h"

namespace {

// Worked out by hand from the layout: numbers little-endian, four-character codes byte-reversed
// ("8BIM" -> "MIB8"), each property = vendor, key, id 0, length, data padded to 4 bytes.
std::string expected_list() {
  const std::string z4("\0\0\0\0", 4);
  auto property = [&](const char* reversed_key, std::string length, std::string data) {
    return std::string("MIB8") + reversed_key + z4 + length + data;
  };
  // The effect's name, as the list holds it twice: a length byte (20) and padding to 24 bytes.
  const std::string name(
      "\x14"
      "ZEV Classic LD Model"
      "\0\0\0",
      24);
  std::string list(
      "\x01\x00"
      "\x00\x00\x00\x00"
      "\x0c\x00\x00\x00",
      10);
  list += property("dnik", std::string("\x04\0\0\0", 4), "TKFe");
  list += property("eman", std::string("\x18\0\0\0", 4), name);
  list += property("gtac", std::string("\x1c\0\0\0", 4),
                   std::string("\x1a"
                               "ZEV Lens Distortion Models"
                               "\0",
                               28));
  list += property("4668", std::string("\x10\0\0\0", 4), std::string("EntryPointFunc\0\0", 16));
  list += property("RVPe", std::string("\x04\0\0\0", 4), std::string("\x02\0\0\0", 4));
  list += property("RVSe", std::string("\x04\0\0\0", 4), std::string("\x0d\0\x02\0", 4));
  list += property("REVe", std::string("\x04\0\0\0", 4), std::string("\x01\0\x08\0", 4));
  list += property("FNIe", std::string("\x02\0\0\0", 4), std::string("\0\0\0\0", 4));
  list += property("OLGe", std::string("\x04\0\0\0", 4), std::string("\0\0\0\0", 4));
  list += property("2LGe", std::string("\x04\0\0\0", 4), std::string("\0\x14\0\0", 4));
  list += property("ANMe", std::string("\x18\0\0\0", 4), name);
  list += property("LFea", std::string("\x04\0\0\0", 4), std::string("\x08\0\0\0", 4));
  return list;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PropertyList, TheGeneratedFileMatchesTheTableByteForByte) {
  const std::string expected = expected_list();
  ASSERT_EQ(expected.size(), 326u);
  const std::string file = read_file(ZEV_PIPL_PATH);
  ASSERT_EQ(file.size(), 326u) << ZEV_PIPL_PATH;
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(int(std::uint8_t(file[i])), int(std::uint8_t(expected[i]))) << "byte " << i;
}

TEST(PropertyList, TheBuilderGivesTheSameBytesAsTheFile) {
  const std::vector<std::uint8_t> built = pipl::build();
  const std::string file = read_file(ZEV_PIPL_PATH);
  EXPECT_EQ(std::string(built.begin(), built.end()), file);
}

}  // namespace
