// Files that the image library's readers open without complaint but cannot read correctly: data
// windows far from any plate, and files cut short. read_image must refuse each before it reads
// (or while it reads) a pixel, with a message naming the file.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "plates/image_checks.h"
#include "plates/image_io.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

class ImageChecks : public test_files::folder_test {
 protected:
  ImageChecks() : folder_test("ldwarp_checks_") {}

  // A grey 8-bit file of `width` x `height` written by the image library itself, with its data
  // window at (x, y).
  void write_grey(const std::string& file, int width, int height, int x = 0, int y = 0) {
    OIIO::ImageSpec spec(width, height, 1, OIIO::TypeDesc::UINT8);
    spec.x = spec.full_x = x;
    spec.y = spec.full_y = y;
    spec.attribute("compression", "none");
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = static_cast<std::uint8_t>(i * 37);
    auto out = OIIO::ImageOutput::create(file);
    ASSERT_TRUE(out) << OIIO::geterror();
    ASSERT_TRUE(out->open(file, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data())) << out->geterror();
    ASSERT_TRUE(out->close());
  }

  static void cut(const std::string& file, std::uintmax_t size) { fs::resize_file(file, size); }

  static ldw::result<ldw::loaded_image> read(const std::string& file) {
    return ldw::read_image(file, std::nullopt, std::size_t{1} << 30);
  }
};

// A little-endian TIFF of 4 x 2 grey pixels whose YPosition tag puts its first row at
// 29826161 in * 72 dpi = 2147483592 pixels, 56 below 2^31 (the reader once wrote 64 MiB past the
// end of the caller's row buffer for it).
std::vector<std::uint8_t> tiff_far_below() {
  std::vector<std::uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](unsigned v) {
    t.push_back(v & 0xff);
    t.push_back(v >> 8);
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      t.push_back((v >> (8 * i)) & 0xff);
  };
  const std::uint32_t rationals = 8 + 2 + 14 * 12 + 4;  // after the directory
  const std::uint32_t pixels = rationals + 4 * 8;
  struct entry {
    unsigned tag, type;
    std::uint32_t value;
  };
  const entry entries[] = {
      {256, 3, 4},
      {257, 3, 2},
      {258, 3, 8},
      {259, 3, 1},  // 8 bits, no compression
      {262, 3, 1},
      {273, 4, pixels},
      {277, 3, 1},
      {278, 3, 2},
      {279, 4, 8},
      {282, 5, rationals},
      {283, 5, rationals + 8},
      {286, 5, rationals + 16},
      {287, 5, rationals + 24},
      {296, 3, 2},  // resolution in inches
  };
  u16(14);
  for (const entry& e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(1);
    if (e.type == 3) {
      u16(e.value);
      u16(0);
    } else {
      u32(e.value);
    }
  }
  u32(0);
  for (std::uint32_t v : {72u, 1u, 72u, 1u, 0u, 1u, 29826161u, 1u})
    u32(v);
  for (int i = 0; i < 8; ++i)
    t.push_back(static_cast<std::uint8_t>(i * 37));
  return t;
}

TEST_F(ImageChecks, DataWindowsFarFromAnyPlateAreRefusedBeforeReading) {
  const std::string tif = path("far.tif");
  {
    const std::vector<std::uint8_t> bytes = tiff_far_below();
    std::ofstream(tif, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ldw::result<ldw::loaded_image> far = read(tif);
  ASSERT_FALSE(far.ok());
  EXPECT_NE(far.message().find(tif), std::string::npos) << far.message();
  EXPECT_NE(far.message().find("outside any plate"), std::string::npos) << far.message();

  // OpenEXR keeps its data window exactly: edges up to 2^24 = 16777216 pass, one more does not.
  struct window_case {
    int x, y;  // of a 4 x 2 window
    bool accepted;
  };
  const window_case cases[] = {
      {16777212, 0, true},   {0, 16777214, true},    {-16777216, -16777216, true},
      {16777213, 0, false},  {0, 16777215, false},   {-16777217, 0, false},
      {0, -16777217, false}, {1000000000, 0, false}, {0, -1000000000, false},
  };
  for (const window_case& c : cases) {
    const std::string exr = path("window.exr");
    write_grey(exr, 4, 2, c.x, c.y);
    ldw::result<ldw::loaded_image> image = read(exr);
    EXPECT_EQ(image.ok(), c.accepted) << c.x << ", " << c.y << ": " << image.message();
    if (image.ok()) {
      EXPECT_EQ(image->world.width(), 4);
      EXPECT_EQ(image->source.data_window().x, c.x);
      EXPECT_EQ(image->source.data_window().y, c.y);
    }
  }
}

TEST_F(ImageChecks, FilesCutShortAreRefused) {
  struct cut_case {
    const char* name;
    int width, height;
    double keep;  // fraction of the file kept
  };
  // TIFF: the strip of pixels ends early (its reader records the failed strip yet returns
  // success). DPX: the header says how long the file is (its reader fills the missing pixels
  // with zeros without a word), cut inside the pixels and inside the header's padding.
  const cut_case cases[] = {
      {"half.tif", 16, 16, 0.5},
      {"most.dpx", 4, 3, 0.99},
      {"half.dpx", 4, 3, 0.5},
  };
  for (const cut_case& c : cases) {
    const std::string file = path(c.name);
    write_grey(file, c.width, c.height);
    ASSERT_TRUE(read(file).ok()) << c.name << " whole: " << read(file).message();
    cut(file, static_cast<std::uintmax_t>(fs::file_size(file) * c.keep));
    ldw::result<ldw::loaded_image> image = read(file);
    ASSERT_FALSE(image.ok()) << c.name;
    EXPECT_NE(image.message().find(file), std::string::npos) << image.message();
  }
}

// The DPX reader allocates the user data its header announces (up to 4 GiB) before reading any
// of it: a header that announces more than the whole file is refused before the file is opened.
TEST_F(ImageChecks, DpxUserDataBeyondTheFileIsRefused) {
  const std::string file = path("user.dpx");
  write_grey(file, 4, 3);
  const std::uintmax_t length = fs::file_size(file);
  // Byte 32 holds the user data size, in the byte order of the magic number ("SDPX" big-endian).
  auto set_user_data = [&](std::uint32_t size) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    char magic[4];
    f.read(magic, 4);
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) {
      const int shift = magic[0] == 'S' ? 24 - 8 * i : 8 * i;
      bytes[i] = static_cast<unsigned char>(size >> shift);
    }
    f.seekp(32);
    f.write(reinterpret_cast<const char*>(bytes), 4);
  };
  set_user_data(static_cast<std::uint32_t>(length));  // as large as the file: allowed
  EXPECT_TRUE(read(file).ok()) << read(file).message();
  set_user_data(static_cast<std::uint32_t>(length) + 1);
  ldw::result<ldw::loaded_image> image = read(file);
  ASSERT_FALSE(image.ok());
  EXPECT_NE(image.message().find("user data"), std::string::npos) << image.message();
}

}  // namespace
