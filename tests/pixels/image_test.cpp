// Images: the depth dispatch, conversions between depths worked by hand, views and their bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "pixels/depth.h"
#include "pixels/image.h"

namespace {

using ldw::pixels::Depth;
using ldw::pixels::Image;

TEST(Depths, DispatchHandsEachDepthItsOwnPixelType) {
  struct {
    Depth depth;
    std::size_t bytes;
    PF_PixelFormat format;
    const char* name;
    double white;
  } cases[] = {{Depth::k8, 4, PF_PixelFormat_ARGB32, "8", 255.0},
               {Depth::k16, 8, PF_PixelFormat_ARGB64, "16", 32768.0},
               {Depth::kFloat, 16, PF_PixelFormat_ARGB128, "float", 1.0}};
  for (const auto& c : cases) {
    const Depth seen = ldw::pixels::dispatch(c.depth, [](auto tag) {
      return ldw::pixels::PixelTraits<typename decltype(tag)::Pixel>::kDepth;
    });
    EXPECT_EQ(seen, c.depth) << c.name;
    EXPECT_EQ(ldw::pixels::bytes_per_pixel(c.depth), c.bytes) << c.name;
    EXPECT_EQ(ldw::pixels::pixel_format_of(c.depth), c.format) << c.name;
    EXPECT_STREQ(ldw::pixels::depth_name(c.depth), c.name);
    EXPECT_EQ(ldw::pixels::white_of(c.depth), c.white) << c.name;
    Depth back = Depth::k8;
    ASSERT_TRUE(ldw::pixels::depth_of_format(c.format, &back)) << c.name;
    EXPECT_EQ(back, c.depth);
  }
  Depth unchanged = Depth::k16;
  EXPECT_FALSE(ldw::pixels::depth_of_format(PF_PixelFormat_INVALID, &unchanged));
  EXPECT_EQ(unchanged, Depth::k16);
}

// One channel through a conversion: red of a 1 x 1 image, alpha opaque.
double convert_red(Depth from, double value, Depth to) {
  Image src(1, 1, from);
  ldw::pixels::dispatch(from, [&](auto tag) {
    using P = typename decltype(tag)::Pixel;
    using C = typename ldw::pixels::PixelTraits<P>::Channel;
    src.at<P>(0, 0).red = C(value);
  });
  const Image out = src.converted(to);
  return ldw::pixels::dispatch(to, [&](auto tag) {
    using P = typename decltype(tag)::Pixel;
    return double(out.at<P>(0, 0).red);
  });
}

TEST(Images, ConversionsScaleByWhiteAndRoundHalfAwayFromZero) {
  struct {
    Depth from;
    double value;
    Depth to;
    double want;
  } cases[] = {
      {Depth::k8, 255, Depth::k16, 32768},
      {Depth::k8, 128, Depth::k16, 16448},      // 128 * 32768 / 255 = 16448.25
      {Depth::k8, 1, Depth::k16, 129},          // 128.5 -> 129
      {Depth::k16, 16384, Depth::k8, 128},      // 127.5 -> 128
      {Depth::k16, 16383, Depth::k8, 127},      // 127.496...
      {Depth::k16, 32768, Depth::kFloat, 1.0},  // white to white
      {Depth::k8, 51, Depth::kFloat, 0.2},      // 51 / 255, exactly 0.2 in float
      {Depth::kFloat, 1.5, Depth::k8, 255},     // clamped above white
      {Depth::kFloat, -0.25, Depth::k16, 0},    // and below black
      {Depth::kFloat, 0.5, Depth::k16, 16384},
  };
  for (const auto& c : cases) {
    const double got = convert_red(c.from, c.value, c.to);
    if (c.to == Depth::kFloat)
      EXPECT_FLOAT_EQ(float(got), float(c.want)) << c.value;
    else
      EXPECT_EQ(got, c.want) << ldw::pixels::depth_name(c.from) << " " << c.value << " to "
                             << ldw::pixels::depth_name(c.to);
  }
  EXPECT_EQ(convert_red(Depth::kFloat, std::nan(""), Depth::k8), 0) << "NaN has no integer value";
}

TEST(Images, PaddedRowsViewsAndTheirBounds) {
  Image w(3, 2, Depth::k16, 40);  // 24 bytes of pixels, 16 of padding a row
  EXPECT_EQ(w.rowbytes(), 40);
  EXPECT_EQ(w.reported_format(), PF_PixelFormat_ARGB64);
  w.at<PF_Pixel16>(2, 1) = PF_Pixel16{1, 2, 3, 4};
  const ldw::pixels::ImageView v = w.view(1, 1, 2, 1);
  EXPECT_EQ(v.width, 2);
  EXPECT_EQ(v.rowbytes, 40u);
  EXPECT_EQ(v.row<PF_Pixel16>(0)[1].blue, 4);
  EXPECT_EQ(w.view().byte_row(1), w.byte_row(1));
  EXPECT_THROW(w.view(2, 0, 2, 1), std::out_of_range);
  EXPECT_THROW(w.view(0, 1, 1, 2), std::out_of_range);
  EXPECT_THROW(w.view(-1, 0, 1, 1), std::out_of_range);
  EXPECT_THROW(w.row<PF_Pixel8>(0), std::logic_error) << "pixels of another depth";
  EXPECT_THROW(v.row<PF_PixelFloat>(0), std::logic_error);
  EXPECT_THROW(Image(2, 2, Depth::kFloat, 31), std::invalid_argument) << "rowbytes below a row";

  // Moving keeps the pixel memory: a header copied before the move still points at the pixels.
  const PF_EffectWorld copied = *w.get();
  Image moved = std::move(w);
  EXPECT_EQ(moved.get()->data, copied.data);
  EXPECT_EQ(moved.at<PF_Pixel16>(2, 1).blue, 4);
  EXPECT_TRUE(w.empty());
}

// An image's bytes come zeroed from the allocator, untouched until written: a new image must be
// transparent even in memory an earlier one filled (small images are carved from recycled heap
// memory, frame-sized ones from fresh pages), padding included, and a clone is a copy of its own.
TEST(Images, NewImagesAreTransparentInRecycledMemoryAndClonesAreTheirOwn) {
  struct Case {
    const char* what;
    int width, height;
  };
  for (const Case c : {Case{"small", 5, 3}, Case{"frame-sized", 3840, 2160}}) {
    for (int round = 0; round < 2; ++round) {
      Image w(c.width, c.height, Depth::k16, A_long(c.width * 8 + 8));
      const auto* bytes = w.byte_row(0);
      const std::size_t size = std::size_t(w.rowbytes()) * std::size_t(c.height);
      std::size_t nonzero = 0;
      for (std::size_t i = 0; i < size; ++i)
        nonzero += bytes[i] != 0;
      EXPECT_EQ(nonzero, 0u) << c.what << ", round " << round;
      w.fill_bytes(0xA5);  // what the next round's image may be given again
      const Image copy = w.clone();
      w.at<PF_Pixel16>(c.width - 1, c.height - 1) = PF_Pixel16{1, 2, 3, 4};
      EXPECT_EQ(copy.at<PF_Pixel16>(c.width - 1, c.height - 1).alpha, 0xA5A5) << c.what;
      EXPECT_NE(copy.get()->data, w.get()->data);
    }
  }
}

}  // namespace
