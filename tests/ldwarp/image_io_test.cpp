#include "plates/image_io.h"
#include "plates/atomic_write.h"
#include "plates/image_library_types.h"
#include "base/memory_budget.h"
#include "tests/support/test_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The helpers report failures through gtest themselves, so a test need not check them. A fatal
// assertion inside a helper ends only that helper, and the test that called it goes on.
class ImageIo : public test_files::folder_test {
 protected:
  ImageIo() : folder_test("ldwarp_io_") {}

  // Writes a fixture file with OIIO directly, bypassing the code under test.
  template <class T>
  static void write_fixture(const std::string& file, OIIO::ImageSpec spec,
                            const std::vector<T>& px) {
    // OIIO converts from T to the data type named in `spec`, so float values can fill a half file.
    // `px` must hold width x height x channels values, interleaved, because only its bare pointer
    // is passed on.
    auto out = OIIO::ImageOutput::create(file);
    ASSERT_TRUE(out) << OIIO::geterror();
    ASSERT_TRUE(out->open(file, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::BaseTypeFromC<T>::value, px.data())) << out->geterror();
    // Closing is checked as well, since a writer may put out its last data only then.
    ASSERT_TRUE(out->close());
  }

  // The values stored in a file, as stored (no alpha conversion by the reader).
  template <class T>
  static std::vector<T> stored_values(const std::string& file,
                                      OIIO::ImageSpec* spec_out = nullptr) {
    // Without this hint OIIO multiplies colour by alpha when it opens a straight-alpha file, and
    // the values compared would not be those in the file.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(file, &config);
    EXPECT_TRUE(in) << OIIO::geterror();
    // gtest's fatal assertions cannot be used in a function that returns a value, so the failure
    // is recorded above and an empty vector returned, which then fails the caller's comparison.
    if (!in) return {};
    const OIIO::ImageSpec& spec = in->spec();
    std::vector<T> px(spec.image_pixels() * spec.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::BaseTypeFromC<T>::value, px.data()));
    // `spec` refers to data owned by `in`, so the caller gets a copy that outlives the reader.
    if (spec_out) *spec_out = spec;
    return px;
  }

  // Loads through the code under test with a memory limit of 1 GiB. Without a depth the reader
  // chooses one from the file's data type. On failure the error is recorded and an empty image
  // returned, so callers assert the depth or size before they index pixels.
  static ldw::loaded_image read(const std::string& file,
                                std::optional<ldw::pixels::Depth> depth = std::nullopt) {
    ldw::result<ldw::loaded_image> r = ldw::read_image(file, depth, std::size_t{1} << 30);
    EXPECT_TRUE(r.ok()) << r.message();
    return r.ok() ? std::move(r.value()) : ldw::loaded_image{};
  }
};

// The channels of an image, alpha, red, green, blue of pixel after pixel, from row 0 on (the images
// here have rows without padding).
template <class T>
T* channels(ldw::pixels::Image& w) {
  // T must be the channel type of the image's depth: 8-bit integers for k8, 16-bit for k16, float
  // for kFloat. Nothing here checks it, and a wrong T would misread the memory.
  return reinterpret_cast<T*>(w.byte_row(0));
}

template <class T>
std::vector<T> world_values(ldw::pixels::Image& w) {
  // Copies the whole image as one run of width x height x 4 values, which holds only while rows
  // follow each other without a gap.
  const T* p = channels<T>(w);
  return std::vector<T>(p, p + static_cast<std::size_t>(w.width()) * w.height() * 4);
}

TEST_F(ImageIo, SixteenBitFilesAndWorldsConvertWithRounding) {
  // File values 0..65535 against world values 0..32768, worked out exactly:
  // w = floor(v * 32768 / 65535 + 1/2).
  const std::vector<std::uint16_t> file = {0, 1, 2, 3, 32767, 32768, 65534, 65535};
  const std::vector<std::uint16_t> world = {0, 1, 1, 2, 16384, 16384, 32767, 32768};
  write_fixture(path("grey.tif"), OIIO::ImageSpec(8, 1, 1, OIIO::TypeDesc::UINT16), file);
  ldw::loaded_image img = read(path("grey.tif"), ldw::pixels::Depth::k16);
  ASSERT_EQ(img.world.depth(), ldw::pixels::Depth::k16);
  std::vector<std::uint16_t> argb = world_values<std::uint16_t>(img.world);
  for (std::size_t i = 0; i < file.size(); ++i) {
    EXPECT_EQ(argb[4 * i], 32768) << "opaque alpha, pixel " << i;
    for (int c = 1; c < 4; ++c)
      EXPECT_EQ(argb[4 * i + c], world[i]) << "file value " << file[i];
  }

  // And back, v = floor(w * 65535 / 32768 + 1/2); 16384 gives 32767.5, half away from zero.
  std::uint16_t* row = channels<std::uint16_t>(img.world);
  row[4 * 6 + 1] = 16383;  // 32765.50003
  row[4 * 7 + 1] = 16385;  // 32769.49997
  ASSERT_TRUE(
      ldw::write_image(path("out.tif"), img.world, img.source, ldw::file_type::as_input, "t").ok());
  OIIO::ImageSpec spec;
  std::vector<std::uint16_t> back = stored_values<std::uint16_t>(path("out.tif"), &spec);
  EXPECT_EQ(spec.nchannels, 1) << "a grey file stays grey";
  EXPECT_EQ(spec.format, OIIO::TypeDesc::UINT16);
  EXPECT_EQ(back, (std::vector<std::uint16_t>{0, 2, 2, 4, 32768, 32768, 32766, 32769}));
}

TEST_F(ImageIo, EverySixteenBitWorldValueSurvivesAFile) {
  const int n = 32769;
  ldw::result<ldw::pixels::Image> w = ldw::make_image(n, 1, ldw::pixels::Depth::k16, 1 << 20);
  ASSERT_TRUE(w.ok());
  std::uint16_t* row = channels<std::uint16_t>(*w);
  for (int x = 0; x < n; ++x)
    for (int c = 0; c < 4; ++c)
      row[4 * x + c] = static_cast<std::uint16_t>(x);
  ldw::image_source like = ldw::plain_rgba8_source(n, 1);
  ASSERT_TRUE(ldw::write_image(path("all.tif"), *w, like, ldw::file_type::uint16, "t").ok());
  ldw::loaded_image back = read(path("all.tif"), ldw::pixels::Depth::k16);
  EXPECT_TRUE(back.world.same_pixels(*w));
}

TEST_F(ImageIo, StraightEightBitFilesPassThroughInAlphaRedGreenBlueOrder) {
  // Zero alpha with colour: a straight file keeps the colour.
  const std::vector<std::uint8_t> rgba = {10, 20, 30, 40, 255, 0, 128, 255, 7, 8, 9, 0};
  OIIO::ImageSpec spec(3, 1, 4, OIIO::TypeDesc::UINT8);
  spec.attribute("oiio:UnassociatedAlpha", 1);  // store these values, do not unpremultiply them
  write_fixture(path("in.png"), spec, rgba);
  ldw::loaded_image img = read(path("in.png"));
  ASSERT_EQ(img.world.depth(), ldw::pixels::Depth::k8);
  EXPECT_FALSE(img.source.associated);
  EXPECT_EQ(world_values<std::uint8_t>(img.world),
            (std::vector<std::uint8_t>{40, 10, 20, 30, 255, 255, 0, 128, 0, 7, 8, 9}));
  ASSERT_TRUE(
      ldw::write_image(path("out.png"), img.world, img.source, ldw::file_type::as_input, "t").ok());
  EXPECT_EQ(stored_values<std::uint8_t>(path("out.png")), rgba);
}

TEST_F(ImageIo, FilesWithoutAlphaGetAnOpaqueOneAndAreWrittenWithout) {
  const std::vector<std::uint8_t> rgb = {0, 1, 127, 128, 254, 255};
  write_fixture(path("rgb.png"), OIIO::ImageSpec(2, 1, 3, OIIO::TypeDesc::UINT8), rgb);
  struct depth_case {
    ldw::pixels::Depth depth;
    std::vector<double> expected;  // A, R, G, B of both pixels
  };
  // 8 -> 16 bits: w = floor(v * 32768 / 255 + 1/2).
  const depth_case cases[] = {
      {ldw::pixels::Depth::k8, {255, 0, 1, 127, 255, 128, 254, 255}},
      {ldw::pixels::Depth::k16, {32768, 0, 129, 16320, 32768, 16448, 32639, 32768}},
      {ldw::pixels::Depth::kFloat,
       {1, 0, 1 / 255.0f, 127 / 255.0f, 1, 128 / 255.0f, 254 / 255.0f, 1}},
  };
  for (const depth_case& c : cases) {
    ldw::loaded_image img = read(path("rgb.png"), c.depth);
    ASSERT_EQ(img.world.depth(), c.depth);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      double v = c.depth == ldw::pixels::Depth::k8    ? channels<std::uint8_t>(img.world)[i]
                 : c.depth == ldw::pixels::Depth::k16 ? channels<std::uint16_t>(img.world)[i]
                                                      : channels<float>(img.world)[i];
      EXPECT_FLOAT_EQ(v, c.expected[i])
          << "depth " << ldw::pixels::depth_name(c.depth) << " value " << i;
    }
    ASSERT_TRUE(
        ldw::write_image(path("out.png"), img.world, img.source, ldw::file_type::as_input, "t")
            .ok());
    OIIO::ImageSpec spec;
    EXPECT_EQ(stored_values<std::uint8_t>(path("out.png"), &spec), rgb);
    EXPECT_EQ(spec.nchannels, 3);
  }
}

TEST_F(ImageIo, AFileIsDecodedIntoTheMiddleOfItsBorder) {
  // 2 x 1 grey 8-bit pixels 10 and 200, read with 1 column and 2 rows of border on every side.
  write_fixture(path("grey.png"), OIIO::ImageSpec(2, 1, 1, OIIO::TypeDesc::UINT8),
                std::vector<std::uint8_t>{10, 200});
  ldw::result<ldw::loaded_image> r =
      ldw::read_image(path("grey.png"), ldw::pixels::Depth::k16, 1 << 20, [](int w, int h) {
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 1);
        return ldw::padding{1, 2};
      });
  ASSERT_TRUE(r.ok()) << r.message();
  const ldw::pixels::Image& img = r->world;
  ASSERT_EQ(img.width(), 4);
  ASSERT_EQ(img.height(), 5);
  // 10 and 200 of 255 at 16 bits: round(10 * 32768 / 255) = 1285, round(200 * 32768 / 255) = 25700.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x) {
      const PF_Pixel16 p = img.at<PF_Pixel16>(x, y);
      const bool inside = y == 2 && (x == 1 || x == 2);
      const int grey = !inside ? 0 : x == 1 ? 1285 : 25700;
      EXPECT_EQ(p.alpha, inside ? 32768 : 0) << x << "," << y;
      EXPECT_EQ(p.red, grey) << x << "," << y;
      EXPECT_EQ(p.blue, grey) << x << "," << y;
    }
  const ldw::pixels::ImageView plate = r->plate();
  EXPECT_EQ(plate.width, 2);
  EXPECT_EQ(plate.height, 1);
  EXPECT_EQ(plate.row<PF_Pixel16>(0)[1].green, 25700);
  // Written back from the plate alone, the file is the one read.
  ASSERT_TRUE(
      ldw::write_image(path("back.png"), plate, r->source, ldw::file_type::as_input, "t").ok());
  EXPECT_EQ(stored_values<std::uint8_t>(path("back.png")), (std::vector<std::uint8_t>{10, 200}));
}

// Scanline files whose channels all have the transfer type are read straight into the conversion
// chunk; tiled files and other types go through the converting read. Either way the same picture
// gives the same pixels: here over three chunks (a chunk is 2^20 pixels, 1024 rows of these), from
// a data window that does not start at the origin, red = k / 1024 for k = (x + 3 y) mod 1024 and
// green = the row's own k (exact in half too), blue 0.25, alpha 1.
TEST_F(ImageIo, EveryLayoutOfAFileReadsTheSamePixels) {
  struct layout_case {
    const char* file;
    OIIO::TypeDesc type;
    int tile;
  };
  const layout_case cases[] = {
      {"scanlines.exr", OIIO::TypeDesc::FLOAT, 0},
      {"tiles.exr", OIIO::TypeDesc::FLOAT, 64},
      {"half.exr", OIIO::TypeDesc::HALF, 0},
  };
  // With 2100 rows the chunks hold 1024, 1024 and 52 rows, so the short last chunk is covered too.
  // The negative y0 makes file row numbers differ in sign from world rows, which start at 0.
  const int w = 1024, h = 2100, x0 = 5, y0 = -7;
  std::vector<float> rgba(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* px = &rgba[(std::size_t(y) * w + x) * 4];
      // The factor 3 shifts the red ramp from one row to the next, so a picture read one row off
      // differs in red as well as in green. Multiples of 1/1024 below 1 fit half's 11 significant
      // bits, which is why the check below can ask for exact equality.
      px[0] = float((x + 3 * y) % 1024) / 1024.0f;
      px[1] = float(y % 1024) / 1024.0f;
      px[2] = 0.25f;
      px[3] = 1.0f;
    }
  for (const layout_case& c : cases) {
    OIIO::ImageSpec spec(w, h, 4, c.type);
    spec.x = spec.full_x = x0;
    spec.y = spec.full_y = y0;
    spec.alpha_channel = 3;
    // A tile width other than zero is what makes OIIO write a tiled file; 0 leaves scanlines.
    if (c.tile != 0) spec.tile_width = spec.tile_height = c.tile;
    write_fixture(path(c.file), spec, rgba);
    ldw::loaded_image img = read(path(c.file), ldw::pixels::Depth::kFloat);
    ASSERT_EQ(img.world.width(), w) << c.file;
    ASSERT_EQ(img.world.height(), h) << c.file;
    // Counts every wrong pixel but describes just the first three, since a broken layout could
    // otherwise print over two million messages.
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const PF_PixelFloat p = img.world.at<PF_PixelFloat>(x, y);
        const float* px = &rgba[(std::size_t(y) * w + x) * 4];
        if (p.red != px[0] || p.green != px[1] || p.blue != px[2] || p.alpha != px[3]) {
          if (++wrong <= 3)
            ADD_FAILURE() << c.file << ": pixel " << x << "," << y << " is " << p.red << " "
                          << p.green << " " << p.blue << " " << p.alpha;
        }
      }
    EXPECT_EQ(wrong, 0) << c.file;
  }
}

// What plates say of a file without the image library's types: its header and the source a read
// keeps give the file's own windows (a data window inside a display window neither starts at the
// origin) and channels; the source of an image made from nothing is plain RGBA, and an empty one
// describes nothing.
TEST_F(ImageIo, HeaderAndSourceDescribeTheFilesWindowsAndChannels) {
  OIIO::ImageSpec spec(3, 2, 4, OIIO::TypeDesc::HALF);
  spec.x = 2;
  spec.y = -1;
  spec.full_x = -1;
  spec.full_y = 0;
  spec.full_width = 6;
  spec.full_height = 4;
  spec.alpha_channel = 3;
  write_fixture(path("window.exr"), spec, std::vector<float>(3 * 2 * 4, 0.5f));
  auto window = [](const ldw::pixel_window& w) {
    return std::vector<int>{w.x, w.y, w.width, w.height};
  };
  const std::vector<int> data = {2, -1, 3, 2}, display = {-1, 0, 6, 4};
  const std::vector<std::string> rgba = {"R", "G", "B", "A"};

  ldw::result<ldw::file_header> header = ldw::read_file_header(path("window.exr"));
  ASSERT_TRUE(header) << header.message();
  EXPECT_EQ(window(header->data), data);
  EXPECT_EQ(window(header->display), display);
  EXPECT_EQ(header->channels, 4);
  EXPECT_EQ(header->alpha, 3);
  EXPECT_FALSE(header->deep);
  EXPECT_FALSE(header->volume);

  const ldw::loaded_image img = read(path("window.exr"));
  EXPECT_EQ(window(img.source.data_window()), data);
  EXPECT_EQ(window(img.source.display_window()), display);
  EXPECT_EQ(img.source.channel_names(), rgba);
  const ldw::image_source copy = img.source;
  EXPECT_EQ(window(copy.data_window()), data) << "copies share the description";

  const ldw::image_source plain = ldw::plain_rgba8_source(5, 3);
  EXPECT_EQ(window(plain.data_window()), (std::vector<int>{0, 0, 5, 3}));
  EXPECT_EQ(window(plain.display_window()), (std::vector<int>{0, 0, 5, 3}));
  EXPECT_EQ(plain.channel_names(), rgba);
  EXPECT_EQ(plain.colour, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(plain.alpha, 3);

  const ldw::image_source none;
  EXPECT_EQ(window(none.data_window()), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_TRUE(none.channel_names().empty());
}

// Premultiplied pixels are taken as stored, never divided by alpha: half-covered, fully
// transparent with colour of its own (emission), super-white opaque.
TEST_F(ImageIo, AssociatedAlphaIsKeptAsStoredOnTheWayInAndOut) {
  OIIO::ImageSpec spec(3, 1, 4, OIIO::TypeDesc::HALF);
  const std::vector<float> stored = {0.25f, 0.5f, 0.125f, 0.5f, 2.0f,  1.0f,
                                     0.25f, 0.0f, 1.5f,   3.0f, 0.75f, 1.0f};
  write_fixture(path("in.exr"), spec, stored);
  ldw::loaded_image img = read(path("in.exr"));
  EXPECT_TRUE(img.source.associated);
  ASSERT_EQ(img.world.depth(), ldw::pixels::Depth::kFloat) << "half files work in float";
  EXPECT_EQ(world_values<float>(img.world),
            (std::vector<float>{0.5f, 0.25f, 0.5f, 0.125f, 0.0f, 2.0f, 1.0f, 0.25f, 1.0f, 1.5f,
                                3.0f, 0.75f}));
  ASSERT_TRUE(
      ldw::write_image(path("out.exr"), img.world, img.source, ldw::file_type::as_input, "t").ok());
  OIIO::ImageSpec out_spec;
  EXPECT_EQ(stored_values<float>(path("out.exr"), &out_spec), stored);
  EXPECT_EQ(out_spec.format, OIIO::TypeDesc::HALF) << "the input's data type is kept";
  // Into a PNG, which stores straight colour, the colour is divided; alpha 0 has none to give.
  ASSERT_TRUE(
      ldw::write_image(path("out.png"), img.world, img.source, ldw::file_type::uint8, "t").ok());
  OIIO::ImageSpec png_spec;
  EXPECT_EQ(stored_values<std::uint8_t>(path("out.png"), &png_spec),
            (std::vector<std::uint8_t>{128, 255, 64, 128, 0, 0, 0, 0, 255, 255, 191, 255}));
  EXPECT_EQ(png_spec.get_int_attribute("oiio:UnassociatedAlpha"), 1);
}

TEST_F(ImageIo, RequestedDataTypeRoundsHalfAwayFromZero) {
  ldw::result<ldw::pixels::Image> w = ldw::make_image(2, 1, ldw::pixels::Depth::kFloat, 1 << 20);
  ASSERT_TRUE(w.ok());
  // Alpha, red, green, blue of two pixels.
  const float argb[8] = {0.5f,                               // 127.5 -> 128
                         1.5f,                               // beyond white: 255
                         0.25f,                              // 63.75 -> 64
                         std::nanf(""),                      // not a number: 0
                         1.0f,          -0.1f, 1.0f, 0.0f};  // below black: 0
  std::copy(argb, argb + 8, channels<float>(*w));
  ldw::image_source like = ldw::plain_rgba8_source(2, 1);
  ASSERT_TRUE(ldw::write_image(path("out.png"), *w, like, ldw::file_type::uint8, "t").ok());
  EXPECT_EQ(stored_values<std::uint8_t>(path("out.png")),
            (std::vector<std::uint8_t>{255, 64, 0, 128, 0, 255, 0, 255}));
}

// Among these types only 8-bit files stay in 8 bits. Even 16-bit files work in float, because the
// k16 world has just 32769 levels and would merge neighbouring file values; it has to be asked
// for.
TEST_F(ImageIo, DefaultDepthFollowsTheFileDataType) {
  struct depth_case {
    OIIO::TypeDesc type;
    ldw::pixels::Depth depth;
  };
  const depth_case cases[] = {
      {OIIO::TypeDesc::UINT8, ldw::pixels::Depth::k8},
      {OIIO::TypeDesc::UINT16, ldw::pixels::Depth::kFloat},
      {OIIO::TypeDesc::HALF, ldw::pixels::Depth::kFloat},
      {OIIO::TypeDesc::FLOAT, ldw::pixels::Depth::kFloat},
      {OIIO::TypeDesc::UINT32, ldw::pixels::Depth::kFloat},
      {OIIO::TypeDesc::INT16, ldw::pixels::Depth::kFloat},
      {OIIO::TypeDesc::DOUBLE, ldw::pixels::Depth::kFloat},
  };
  for (const depth_case& c : cases)
    EXPECT_EQ(ldw::default_depth(c.type), c.depth) << c.type;
}

TEST_F(ImageIo, MetadataIsKeptAndTheSoftwareTagIsOurs) {
  OIIO::ImageSpec spec(2, 2, 3, OIIO::TypeDesc::UINT8);
  spec.attribute("Artist", "A. Person");
  spec.attribute("Software", "some other program");
  spec.attribute("ImageDescription", "plate");
  write_fixture(path("in.tif"), spec, std::vector<std::uint8_t>(12, 9));
  ldw::loaded_image img = read(path("in.tif"));
  ASSERT_TRUE(ldw::write_image(path("out.tif"), img.world, img.source, ldw::file_type::as_input,
                               "ldwarp 1.0.0")
                  .ok());
  OIIO::ImageSpec out;
  stored_values<std::uint8_t>(path("out.tif"), &out);
  EXPECT_EQ(out.get_string_attribute("Artist"), "A. Person");
  EXPECT_EQ(out.get_string_attribute("ImageDescription"), "plate");
  EXPECT_EQ(out.get_string_attribute("Software"), "ldwarp 1.0.0");
}

// Channels beyond colour and alpha are read into extra planes, a nearest one (Z) apart from the
// blended ones; written back unwarped, the file is the one read, every channel in its place. The
// file's alpha is associated, so a blended plane's weight is 1 and its value is stored as it is.
TEST_F(ImageIo, ChannelsBeyondColourAndAlphaAreReadIntoPlanesAndWrittenBack) {
  OIIO::ImageSpec spec(1, 1, 7, OIIO::TypeDesc::FLOAT);
  spec.channelnames = {"R", "G", "B", "A", "Z", "spec.R", "crypto.objectId"};
  spec.alpha_channel = 3;
  spec.z_channel = 4;
  const std::vector<float> stored = {0.1f, 0.2f, 0.3f, 0.5f, 7.0f, 0.4f, 12345.0f};
  write_fixture(path("in.exr"), spec, stored);
  ldw::loaded_image img = read(path("in.exr"));
  EXPECT_TRUE(img.source.dropped.empty());
  // OpenEXR keeps channels sorted by name, so the file's order is the reader's to say.
  const std::vector<std::string> read_names = img.source.channel_names();
  std::vector<ldw::warped_plane> planes;
  std::size_t extra_channels = 0;
  for (const ldw::extra_plane& p : img.extras) {
    EXPECT_EQ(p.part, 0);
    EXPECT_EQ(p.linear, !p.nearest);
    EXPECT_FALSE(p.multiply);
    const PF_PixelFloat v = p.layer.at<PF_PixelFloat>(0, 0);
    EXPECT_EQ(v.alpha, 1.0f);
    const float slots[3] = {v.red, v.green, v.blue};
    for (std::size_t k = 0; k < p.channels.size(); ++k) {
      const std::string name = read_names[std::size_t(p.channels[k])];
      EXPECT_EQ(p.nearest, name != "spec.R") << name;
      const std::size_t at =
          std::size_t(std::find(spec.channelnames.begin(), spec.channelnames.end(), name) -
                      spec.channelnames.begin());
      ASSERT_LT(at, stored.size()) << name;
      EXPECT_EQ(slots[k], stored[at]) << name;
      ++extra_channels;
    }
    planes.push_back(ldw::warped_plane{&p, p.layer.view()});
  }
  EXPECT_EQ(extra_channels, 3u);
  ASSERT_TRUE(ldw::write_image(path("out.exr"), img.world.view(), img.source,
                               ldw::file_type::as_input, "t", 0, 0, {}, planes)
                  .ok());
  OIIO::ImageSpec out;
  std::vector<float> back = stored_values<float>(path("out.exr"), &out);
  EXPECT_EQ(out.channelnames, read_names);
  ASSERT_EQ(back.size(), stored.size());
  for (std::size_t c = 0; c < stored.size(); ++c) {
    const std::string& name = out.channelnames[c];
    const std::size_t at =
        std::size_t(std::find(spec.channelnames.begin(), spec.channelnames.end(), name) -
                    spec.channelnames.begin());
    ASSERT_LT(at, stored.size()) << name;
    EXPECT_NEAR(back[c], stored[at], 1e-7 * std::fabs(stored[at])) << name;
  }
}

TEST_F(ImageIo, AtomicWritesLeaveNothingBehindOnFailure) {
  std::string target = path("out.exr");
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the write starts.
  std::ofstream(target) << "old";

  // The callback delivers 11 bytes and then fails, the case in which a partly written file could
  // be left over. Its own error must reach the caller unchanged, the folder must list just the
  // target, and the target must still hold its old text.
  ldw::status failed = ldw::write_atomically(target, [](const ldw::byte_sink& sink) -> ldw::status {
    EXPECT_TRUE(sink("half a file", 11).ok());
    return ldw::error{"disk full"};
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "disk full");
  EXPECT_EQ(files(), std::vector<std::string>{"out.exr"});
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");

  ASSERT_TRUE(ldw::write_file_atomically(target, "new").ok());
  EXPECT_EQ(files(), std::vector<std::string>{"out.exr"});
  std::ifstream replaced(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "new");
}

// Each error says its kind, and the file system's its errno, with the output's path as given.
TEST_F(ImageIo, UnwritableOutputsAreErrors) {
  ldw::result<ldw::pixels::Image> w = ldw::make_image(2, 2, ldw::pixels::Depth::k8, 1 << 20);
  ldw::image_source like = ldw::plain_rgba8_source(2, 2);
  struct bad_case {
    std::string target;
    const char* in_message;
    ldw::error_kind kind;
    int errno_value;
  };
  fs::create_directories(dir / "sub.png");
  std::ofstream(path("plain")) << "a file, not a folder";
  const bad_case cases[] = {
      {path("missing/out.png"), "does not exist", ldw::error_kind::not_found, ENOENT},
      {path("plain/out.png"), "does not exist", ldw::error_kind::not_a_directory, ENOTDIR},
      {path("out.nosuchformat"), "out.nosuchformat", ldw::error_kind::invalid_argument, 0},
      {path("sub.png"), "is a folder", ldw::error_kind::is_a_directory, EISDIR},
  };
  for (const bad_case& c : cases) {
    ldw::status s = ldw::write_image(c.target, *w, like, ldw::file_type::as_input, "t");
    ASSERT_FALSE(s.ok()) << c.target;
    EXPECT_NE(s.message().find(c.in_message), std::string::npos) << s.message();
    EXPECT_EQ(s.message().rfind("cannot write \"" + c.target + "\": ", 0), 0u) << s.message();
    EXPECT_EQ(ldw::kind_name(s.kind()), std::string(ldw::kind_name(c.kind))) << s.message();
    EXPECT_EQ(s.errno_value(), c.errno_value) << s.message();
    EXPECT_EQ(s.path(), c.target);
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"plain", "sub.png"}));
}

TEST_F(ImageIo, UnreadableInputsAreErrors) {
  std::ofstream(path("text.exr")) << "this is not an image";
  fs::create_directories(dir / "folder.exr");
  struct bad_case {
    std::string file;
    const char* in_message;
    ldw::error_kind kind;
    int errno_value;
  };
  const bad_case cases[] = {
      {path("none.exr"), "no such file", ldw::error_kind::not_found, ENOENT},
      {path("text.exr/none.exr"), "no such file", ldw::error_kind::not_a_directory, ENOTDIR},
      {path("text.exr"), "cannot read", ldw::error_kind::damaged, 0},
      {path("folder.exr"), "is a folder", ldw::error_kind::is_a_directory, EISDIR},
  };
  for (const bad_case& c : cases) {
    ldw::result<ldw::loaded_image> r = ldw::read_image(c.file, std::nullopt, 1 << 20);
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.message().rfind("cannot read \"" + c.file + "\": ", 0), 0u) << r.message();
    EXPECT_NE(r.message().find(c.in_message), std::string::npos) << r.message();
    EXPECT_EQ(ldw::kind_name(r.kind()), std::string(ldw::kind_name(c.kind))) << r.message();
    EXPECT_EQ(r.errno_value(), c.errno_value) << r.message();
    EXPECT_EQ(r.path(), c.file);
  }
}

TEST_F(ImageIo, ImagesTooLargeForMemoryAreRefused) {
  ldw::result<ldw::pixels::Image> big =
      ldw::make_image(100000, 100000, ldw::pixels::Depth::kFloat, std::size_t{1} << 30);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.message().find("too large for memory"), std::string::npos) << big.message();
  EXPECT_EQ(big.kind(), ldw::error_kind::out_of_memory);
  ldw::result<ldw::pixels::Image> empty = ldw::make_image(0, 5, ldw::pixels::Depth::k8, 1 << 20);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.kind(), ldw::error_kind::invalid_argument);

  // A file whose header claims 200000 x 200000 pixels (160 GB as an 8-bit world) and holds none.
  std::ofstream(path("huge.pgm"), std::ios::binary) << "P5\n200000 200000\n255\n";
  ldw::result<ldw::loaded_image> r =
      ldw::read_image(path("huge.pgm"), std::nullopt, ldw::physical_memory_bytes());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("too large for memory"), std::string::npos) << r.message();
  EXPECT_EQ(r.kind(), ldw::error_kind::out_of_memory) << "the kind of the image's error";
  EXPECT_EQ(r.path(), path("huge.pgm"));

  // 1023 channels of 16 x 16 pixels: 340 extra planes of 4 KiB each, every one within a limit of
  // 64 KiB alone, 1.3 MiB together, past the 512 KiB a file may take at that limit. Refused before
  // they are allocated; at a limit eight times higher the same file reads, every channel in place.
  OIIO::ImageSpec many(16, 16, 1023, OIIO::TypeDesc::UINT8);
  std::vector<std::uint8_t> values(std::size_t(16) * 16 * 1023);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = std::uint8_t(i % 1023 % 251);
  write_fixture(path("many.tif"), many, values);
  ldw::result<ldw::loaded_image> refused =
      ldw::read_image(path("many.tif"), std::nullopt, std::size_t{64} << 10);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("1023 channels of 16 x 16 pixels are too large for memory"),
            std::string::npos)
      << refused.message();
  ldw::result<ldw::loaded_image> read =
      ldw::read_image(path("many.tif"), std::nullopt, std::size_t{512} << 10);
  ASSERT_TRUE(read.ok()) << read.message();
  ASSERT_EQ(read->extras.size(), 340u);
  // The library calls the fourth channel alpha: 1019 others, the last plane holds two.
  const ldw::extra_plane& last = read->extras.back();
  ASSERT_EQ(last.channels, (std::vector<int>{1021, 1022}));
  // Pixel (5, 3), channel 1022, stored as an 8-bit value read at float depth.
  const std::size_t at = (std::size_t(3) * 16 + 5) * 1023 + 1022;
  EXPECT_EQ(last.layer.at<PF_PixelFloat>(5, 3).green, float(values[at]) / 255.0f);
}

}  // namespace
