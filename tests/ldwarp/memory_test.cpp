// ldwarp under an address-space limit (setrlimit(RLIMIT_AS) in the child it runs in): files whose
// headers claim far more than they hold, files of many channels, a 4K shot in little memory, and
// lens and job files too large to parse. Each ends in success or in one clear line and exit status
// 1, quickly and within the limit; never in a signal.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>

#include "tests/ldwarp/tool_fixture.h"
#include "tests/support/address_space.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

class Memory : public ldw_test::ToolTest {
 protected:
  // ldwarp with `args` in work/ under an address-space limit of `limit` bytes; with none under the
  // sanitizers, which reserve terabytes of address space and end the process instead of letting
  // an allocation fail.
  test_memory::limited_run run_within(std::uint64_t limit, std::vector<std::string> args) const {
    args.insert(args.begin(), LDWARP_EXE);
    return test_memory::run_with_address_space(args, test_memory::kSanitized ? 0 : limit,
                                               (dir / "work").string());
  }

  void write_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
};

// A run that failed as a user should see it: exit status 1, one line, naming each of `what`.
void expect_clean_failure(const test_memory::limited_run& r, const std::vector<std::string>& what) {
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("ldwarp: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  for (const std::string& w : what)
    EXPECT_NE(r.err.find(w), std::string::npos) << "no \"" << w << "\" in: " << r.err;
}

// A DPX header (big-endian, "SDPX") of one image element of `width` x `lines` luma samples of
// `bits` bits with `eol` and `eop` bytes of padding, its data at 2048, the file `size` bytes long
// (the header's file size says so too): zeros after the header.
std::vector<std::uint8_t> dpx_file(std::uint32_t width, std::uint32_t lines, std::uint8_t bits,
                                   std::uint32_t eol, std::uint32_t eop, std::size_t size) {
  std::vector<std::uint8_t> d(size, 0);
  auto u32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      d[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
  };
  auto u16 = [&](std::size_t at, std::uint32_t v) {
    d[at] = std::uint8_t(v >> 8);
    d[at + 1] = std::uint8_t(v);
  };
  const char magic[] = "SDPXV2.0";
  std::copy(magic, magic + 4, d.begin());
  u32(4, 2048);                                    // image data offset
  std::copy(magic + 4, magic + 8, d.begin() + 8);  // version
  u32(16, std::uint32_t(size));                    // file size
  u32(20, 1);                                      // ditto key
  u32(24, 2048);                                   // generic header size
  u16(768, 0);                                     // orientation
  u16(770, 1);                                     // one image element
  u32(772, width);
  u32(776, lines);
  d[800] = 6;           // luma
  d[801] = d[802] = 2;  // linear
  d[803] = bits;
  u32(808, 2048);  // the element's data offset
  u32(812, eol);
  u32(816, eop);
  return d;
}

// A little-endian TIFF of `width` x `height` pixels of `channels` 8-bit samples, deflated, whose
// one strip is 8 bytes long: its header claims width x height x channels bytes of pixels.
std::vector<std::uint8_t> tiff_channel_bomb(std::uint32_t width, std::uint32_t height,
                                            std::uint16_t channels) {
  std::vector<std::uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](std::uint32_t v) {
    t.push_back(std::uint8_t(v));
    t.push_back(std::uint8_t(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      t.push_back(std::uint8_t(v >> (8 * i)));
  };
  const std::uint32_t entries = 10;
  const std::uint32_t bits_at = 8 + 2 + entries * 12 + 4;
  const std::uint32_t strip_at = bits_at + 2 * channels;
  auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count,
                   std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3 && count == 1) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  u16(entries);
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, channels, bits_at);  // 8 bits a sample, each
  entry(259, 3, 1, 8);               // deflate
  entry(262, 3, 1, 1);               // grey
  entry(273, 4, 1, strip_at);
  entry(277, 3, 1, channels);
  entry(278, 4, 1, height);  // one strip
  entry(279, 4, 1, 8);
  entry(284, 3, 1, 1);  // samples of a pixel together
  u32(0);
  for (std::uint32_t c = 0; c < channels; ++c)
    u16(8);
  for (int i = 0; i < 8; ++i)
    t.push_back(0);
  return t;
}

#define SKIP_WHEN_SANITIZED() \
  if (test_memory::kSanitized) GTEST_SKIP() << "the sanitizers do not let allocations fail"

// Files whose headers ask for far more memory than they hold, and files of many channels, under an
// address-space limit of 1.5 GiB: each is refused quickly naming why, or read and written within
// the limit. Their sizes are given as the image library reports them. Under the sanitizers the
// cases that do not need the limit run without it.
TEST_F(Memory, HeaderBombsAreRefusedQuicklyAndManyChannelsFitTheirImage) {
  // 1 x 1 pixel of 3,003 half channels (75 KB): its output once buffered 2^20 rows of them.
  {
    OIIO::ImageSpec spec(1, 1, 3003, OIIO::TypeDesc::HALF);
    spec.channelnames.clear();
    for (int c = 0; c < 3003; ++c)
      spec.channelnames.push_back("c" + std::to_string(c));
    spec.attribute("compression", "zip");
    std::vector<float> px(3003, 0.5f);
    auto out = OIIO::ImageOutput::create(path("channels.exr"));
    ASSERT_TRUE(out->open(path("channels.exr"), spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
    ASSERT_TRUE(out->close());
  }
  // 1024 x 1024 pixels of 1,023 channels in 2,188 bytes (5.6 GB of planes once); 1 x 524,614
  // samples of 0 bits (read as zeros once); 4 x 4 pixels followed by 64 MiB of padding the file
  // does not hold (the output once reproduced it); 4 x 4 pixels followed by 2 MiB of padding the
  // file does hold, which an output written like it would reproduce beyond its bound.
  write_bytes("channels.tif", tiff_channel_bomb(1024, 1024, 1023));
  write_bytes("zero_bits.dpx", dpx_file(1, 524614, 0, 0, 0, 2460));
  write_bytes("padding_claimed.dpx", dpx_file(4, 4, 8, 0, 64 << 20, 2048 + 16));
  write_bytes("padding_held.dpx", dpx_file(4, 4, 8, 0, 2 << 20, 2048 + 16 + (2 << 20)));

  struct bomb_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> refusal;  // empty: the render succeeds
    const char* output;
    bool needs_limit;  // refused for the limit's sake
  };
  const std::vector<bomb_case> cases = {
      {"3,003 channels of one pixel", {"render", "channels.exr", "out.exr"}, {}, "out.exr", false},
      {"1,023 channels in a few bytes",
       {"render", "channels.tif", "out.tif"},
       {"channels.tif", "too large for memory", "1023 channels", "RLIMIT_AS"},
       "out.tif",
       true},
      {"samples of 0 bits",
       {"render", "zero_bits.dpx", "zero.exr"},
       {"zero_bits.dpx", "0 bits a sample"},
       "zero.exr",
       false},
      {"padding beyond the file",
       {"render", "padding_claimed.dpx", "out.dpx"},
       {"padding_claimed.dpx", "padding", "in a file of 2064"},
       "out.dpx",
       false},
      {"an encoded file beyond its bound",
       {"render", "padding_held.dpx", "out_held.dpx"},
       {"out_held.dpx", "its encoding would take more than", "nothing is written"},
       "out_held.dpx",
       false},
      {"an STMap too large for the limit",
       {"stmap", "stmap.exr", "--size", "20000x20000"},
       {"STMap of 20000 x 20000 pixels is too large for memory", "RLIMIT_AS"},
       "stmap.exr",
       true},
  };
  for (const bomb_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_limit && test_memory::kSanitized) continue;
    const test_memory::limited_run r = run_within(1536 * kMiB, c.args);
    EXPECT_LT(r.seconds, 20.0);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.signal, 0) << r.err;
      EXPECT_EQ(r.exit_status, 0) << r.err;
      auto in = OIIO::ImageInput::open(path(c.output));
      EXPECT_TRUE(in) << OIIO::geterror();
      EXPECT_EQ(in ? in->spec().nchannels : 0, 3003);
      EXPECT_EQ(in ? in->spec().height : 0, 1);
    } else {
      expect_clean_failure(r, c.refusal);
      EXPECT_FALSE(fs::exists(path(c.output))) << "nothing written";
    }
  }
  // What is left in the folder: the inputs and the one output, no temporary.
  EXPECT_EQ(files(),
            (std::vector<std::string>{"channels.exr", "channels.tif", "out.exr",
                                      "padding_claimed.dpx", "padding_held.dpx", "zero_bits.dpx"}));
}

// A 4K float shot of a few frames under limits from too small for one frame to enough for several
// in flight: every run succeeds or fails at once naming the frame and the limit; never a signal.
TEST_F(Memory, A4KShotUnderAnAddressSpaceLimitSucceedsOrFailsCleanly) {
  SKIP_WHEN_SANITIZED();
  {
    const int w = 4096, h = 2160;
    OIIO::ImageSpec spec(w, h, 4, OIIO::TypeDesc::FLOAT);
    spec.attribute("compression", "zip");
    std::vector<float> row(std::size_t(w) * 4);
    auto out = OIIO::ImageOutput::create(path("p.1.exr"));
    ASSERT_TRUE(out->open(path("p.1.exr"), spec)) << out->geterror();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c)
          row[std::size_t(x) * 4 + std::size_t(c)] = c == 3 ? 1.0f : float((x + y) % 256) / 255.0f;
      ASSERT_TRUE(out->write_scanline(y, 0, OIIO::TypeDesc::FLOAT, row.data()));
    }
    ASSERT_TRUE(out->close());
    for (const char* f : {"p.2.exr", "p.3.exr"})
      fs::create_hard_link(path("p.1.exr"), path(f));
  }
  struct limit_case {
    std::uint64_t limit;
    bool fits;  // whether one frame at a time fits at all
  };
  const limit_case limits[] = {{1024 * kMiB, false}, {1536 * kMiB, true}, {2560 * kMiB, true}};
  for (const limit_case& l : limits)
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(std::to_string(l.limit / kMiB) + " MiB, run " + std::to_string(run));
      for (const char* f : {"o.1.exr", "o.2.exr", "o.3.exr"})
        fs::remove(path(f));
      const test_memory::limited_run r = run_within(
          l.limit,
          {"render", "p.#.exr", "o.#.exr", "--frames", "1-3", "-q", "--param", "Distortion=0.05"});
      EXPECT_EQ(r.signal, 0) << r.err;
      if (l.fits) {
        EXPECT_EQ(r.exit_status, 0) << r.err;
        for (const char* f : {"o.1.exr", "o.2.exr", "o.3.exr"})
          EXPECT_TRUE(fs::exists(path(f))) << f;
      } else {
        expect_clean_failure(
            r, {"frame 1: ", "too large for memory", "a frame may take to read", "RLIMIT_AS"});
      }
    }
}

// Lens and job files whose parsed trees would not fit under a limit of 1 GiB: each ends with an
// error of exit status 1 saying so, never an abort.
TEST_F(Memory, LensAndJobFilesTooLargeToParseEndWithAnError) {
  SKIP_WHEN_SANITIZED();
  {
    std::ofstream lens(path("big_lens.json"), std::ios::binary);
    lens << "{\"Distortion\": [";
    for (int i = 0; i < 12'000'000; ++i)
      lens << (i == 0 ? "1.5" : ",1.5");
    lens << "]}";
    std::ofstream job(path("big_job.json"), std::ios::binary);
    job << R"({"format": "ldwarp farm job", "version": 1, "dir": "/tmp", "render": {}, )"
        << R"("chunk": 1, "tasks": [)";
    for (int i = 0; i < 6'000'000; ++i)
      job << (i == 0 ? "" : ",") << "[" << 1000000 + i << "]";
    job << "]}";
  }
  struct parse_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> message;
  };
  const parse_case cases[] = {
      {"lens file",
       {"stmap", "st.exr", "--size", "8x8", "--lens", "big_lens.json"},
       {"lens file \"big_lens.json\": ", "in memory", "RLIMIT_AS"}},
      {"job file",
       {"render", "--settings", "big_job.json", "--task", "0"},
       // The job file is named by its whole path.
       {"farm job file \"/", "/big_job.json\": ", "in memory", "RLIMIT_AS"}},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_clean_failure(run_within(1024 * kMiB, c.args), c.message);
  }
}

}  // namespace
