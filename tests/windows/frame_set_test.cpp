// The comparison that decides whether the Windows frames equal the Linux ones: it must find every
// kind of difference and name the first one precisely (frame, pixel, channel, both values).
#include "frame_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

namespace ldw_check {
namespace {

// Zero frames of 3 x 2 pixels, one per depth.
std::vector<frame> zero_frames() {
  std::vector<frame> frames;
  for (int depth : {8, 16, 32, 64}) {
    frame f;
    f.name = "f" + std::to_string(depth);
    f.width = 3;
    f.height = 2;
    f.depth = depth;
    f.bytes.assign(size_t(3 * 2 * 4 * depth / 8), 0);
    frames.push_back(f);
  }
  return frames;
}

frame& named(std::vector<frame>& frames, const std::string& name) {
  for (frame& f : frames) {
    if (f.name == name) return f;
  }
  throw std::runtime_error("no frame " + name);
}

template <class T>
void put(frame& f, size_t offset, T v) {
  std::memcpy(&f.bytes[offset], &v, sizeof v);
}

struct difference_case {
  const char* what;
  std::function<void(std::vector<frame>&)> change;  // applied to a copy of the reference
  const char* expected;                             // the first difference, as reported
};

// Offsets: pixel (x, y) starts at (y * 3 + x) * pixel size; channels are alpha, red, green, blue.
const difference_case difference_cases[] = {
    {"8-bit blue of the last pixel", [](auto& c) { named(c, "f8").bytes[23] = 7; },
     "frame f8: pixel (2, 1) blue is 7, expected 0"},
    {"8-bit alpha of pixel (1, 0)", [](auto& c) { named(c, "f8").bytes[4] = 255; },
     "frame f8: pixel (1, 0) alpha is 255, expected 0"},
    // Pixel (2, 1) is pixel 5: bytes 40 to 47; green is bytes 44 (low) and 45 (high).
    {"16-bit green, low byte", [](auto& c) { named(c, "f16").bytes[44] = 1; },
     "frame f16: pixel (2, 1) green is 1, expected 0"},
    {"16-bit green, high byte only", [](auto& c) { named(c, "f16").bytes[45] = 0x80; },
     "frame f16: pixel (2, 1) green is 32768, expected 0"},
    // Pixel (0, 1) is pixel 3: bytes 48 to 63; red is bytes 52 to 55. 1.5f is 0x3fc00000.
    {"float red", [](auto& c) { put(named(c, "f32"), 52, 1.5f); },
     "frame f32: pixel (0, 1) red is 1.5 (0x3fc00000), expected 0 (0x00000000)"},
    // Equal as floats, different as bits: the comparison is on bytes.
    {"float negative zero", [](auto& c) { put(named(c, "f32"), 0, -0.0f); },
     "frame f32: pixel (0, 0) alpha is -0 (0x80000000), expected 0 (0x00000000)"},
    // Pixel (1, 1) is pixel 4: bytes 128 to 159; "distorted x" is the third double, 144 to 151.
    {"model map, one double", [](auto& c) { put(named(c, "f64"), 144, 0.5); },
     "frame f64: pixel (1, 1) distorted x is 0.5 (0x3fe0000000000000), expected 0 "
     "(0x0000000000000000)"},
    {"model map, sign bit only", [](auto& c) { named(c, "f64").bytes[151] = 0x80; },
     "frame f64: pixel (1, 1) distorted x is -0 (0x8000000000000000), expected 0 "
     "(0x0000000000000000)"},
    {"two differences: the first frame in reference order wins",
     [](auto& c) {
       named(c, "f32").bytes[0] = 1;
       named(c, "f16").bytes[9] = 2;
     },
     "frame f16: pixel (1, 0) alpha is 512, expected 0"},
    {"missing frame", [](auto& c) { c.erase(c.begin() + 1); }, "frame f16: missing"},
    {"extra frame",
     [](auto& c) {
       c.push_back(c[0]);
       c.back().name = "more";
     },
     "frame more: not in the reference"},
    {"other size",
     [](auto& c) {
       frame& f = named(c, "f8");
       f.width = 2;
       f.height = 3;
     },
     "frame f8: 2 x 3 at 8 bits, expected 3 x 2 at 8 bits"},
    {"other depth",
     [](auto& c) {
       frame& f = named(c, "f16");
       f.depth = 8;
       f.width = 6;
     },
     "frame f16: 6 x 2 at 8 bits, expected 3 x 2 at 16 bits"},
};

TEST(FrameSetCompare, NamesTheFirstDifference) {
  const std::vector<frame> reference = zero_frames();
  for (const difference_case& c : difference_cases) {
    std::vector<frame> candidate = reference;
    c.change(candidate);
    comparison result = compare_frame_sets(reference, candidate);
    EXPECT_FALSE(result.identical) << c.what;
    EXPECT_EQ(result.first_difference, c.expected) << c.what;
  }
}

TEST(FrameSetCompare, IdenticalSetsPassInAnyOrder) {
  const std::vector<frame> reference = zero_frames();
  std::vector<frame> candidate(reference.rbegin(), reference.rend());
  comparison result = compare_frame_sets(reference, candidate);
  EXPECT_TRUE(result.identical) << result.first_difference;
  EXPECT_EQ(result.frames_compared, 4);
}

TEST(FrameSetCompare, EmptyReferenceNeverPasses) {
  comparison result = compare_frame_sets({}, {});
  EXPECT_FALSE(result.identical);
  EXPECT_EQ(result.first_difference, "the reference holds no frames");
}

class FrameSetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("frame_set_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder() const { return folder_.string(); }
  std::filesystem::path folder_;
};

TEST_F(FrameSetFiles, RoundTripKeepsEveryByte) {
  std::vector<frame> frames = zero_frames();
  for (frame& f : frames) {
    for (size_t i = 0; i < f.bytes.size(); ++i)
      f.bytes[i] = uint8_t(i * 37 + f.depth);
  }
  std::string message;
  ASSERT_TRUE(write_frame_set(folder(), frames, message)) << message;
  // The list is plain text with line feeds only, whatever system wrote it.
  std::FILE* list = std::fopen((folder_ / "frames.txt").string().c_str(), "rb");
  ASSERT_NE(list, nullptr);
  char text[128] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, list);
  std::fclose(list);
  EXPECT_EQ(std::string(text, n), "f8 3 2 8\nf16 3 2 16\nf32 3 2 32\nf64 3 2 64\n");

  std::vector<frame> back;
  ASSERT_TRUE(read_frame_set(folder(), back, message)) << message;
  comparison result = compare_frame_sets(frames, back);
  EXPECT_TRUE(result.identical) << result.first_difference;
}

TEST_F(FrameSetFiles, ShortRawFileIsRejected) {
  std::vector<frame> frames = zero_frames();
  std::string message;
  ASSERT_TRUE(write_frame_set(folder(), frames, message)) << message;
  std::filesystem::resize_file(folder_ / "f16.raw", 47);
  std::vector<frame> back;
  EXPECT_FALSE(read_frame_set(folder(), back, message));
  EXPECT_NE(message.find("f16.raw holds 47 bytes, 48 expected"), std::string::npos) << message;
}

TEST_F(FrameSetFiles, MissingListIsRejected) {
  std::vector<frame> back;
  std::string message;
  EXPECT_FALSE(read_frame_set(folder(), back, message));
  EXPECT_NE(message.find("cannot read"), std::string::npos) << message;
}

TEST_F(FrameSetFiles, FrameWhoseBytesDoNotFitItsSizeIsNotWritten) {
  std::vector<frame> frames = zero_frames();
  frames[2].bytes.pop_back();  // f32
  std::string message;
  EXPECT_FALSE(write_frame_set(folder(), frames, message));
  EXPECT_EQ(message, "frame 'f32' is malformed");
}

}  // namespace
}  // namespace ldw_check
