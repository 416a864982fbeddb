// `ldwarp overscan` and `render --overscan auto`, run as a user runs them, on a float plate whose
// every pixel carries its own index in a channel the render takes from the nearest sample ("id"):
// a pixel of the plate is kept when its index is anywhere in the output.
//
// Against a render padded far beyond need (the same positions, relative to the plate, up to the
// last bits of the layer's arithmetic): auto keeps every index that render keeps, and nothing of
// that render with any index lies outside auto's data window; and the other direction applied to
// auto's output gives back what it gives from the far larger one, over the whole plate. Values
// are compared within 1e-5 (of a 0..1 pattern): two renders of different layer sizes may round a
// position's last bit apart.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_fixture.h"

namespace {

using ldw_test::expect_one_error_line;

constexpr int kWidth = 97;  // odd: the centre is a pixel
constexpr int kHeight = 61;
constexpr int kId = 4;  // the channel of the pixel's index + 1

struct exr {
  OIIO::ImageSpec spec;
  std::vector<float> px;
  float at(int display_x, int display_y, int c) const {
    const int x = display_x - spec.x, y = display_y - spec.y;
    if (x < 0 || y < 0 || x >= spec.width || y >= spec.height) return 0.0f;
    return px[(std::size_t(y) * spec.width + x) * spec.nchannels + c];
  }
};

exr load(const std::string& path) {
  exr f;
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
  if (!in) return f;
  f.spec = in->spec();
  f.px.resize(f.spec.image_pixels() * f.spec.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, f.spec.nchannels, OIIO::TypeDesc::FLOAT, f.px.data()));
  return f;
}

void write_plate(const std::string& path) {
  OIIO::ImageSpec spec(kWidth, kHeight, 5, OIIO::TypeDesc::FLOAT);
  spec.channelnames = {"R", "G", "B", "A", "id"};
  spec.alpha_channel = 3;
  std::vector<float> px;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      px.insert(px.end(),
                {float(x) / kWidth, float(y) / kHeight, 0.5f, 1.0f, float(y * kWidth + x + 1)});
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, spec)) << OIIO::geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
  ASSERT_TRUE(out->close());
}

std::set<int> indices(const exr& f) {
  std::set<int> ids;
  for (std::size_t i = kId; i < f.px.size(); i += f.spec.nchannels)
    if (f.px[i] > 0) ids.insert(int(f.px[i]));
  return ids;
}

struct lens_case {
  const char* label;
  std::string lens;  // --param arguments
  const char* other_mode;
};

class OverscanCli : public ldw_test::ToolTest {};

TEST_F(OverscanCli, AutoKeepsEveryPixelAndGivesThePlateBack) {
  const std::string film = " --param 'Filmback Width cm=3.6' --param 'Filmback Height cm=2.2'";
  const lens_case cases[] = {
      {"off-centre barrel, removed",
       film + " --param Distortion=0.12 --param 'Quartic Distortion=0.03'"
              " --param 'Lens Center Offset x cm=0.3' --param 'Lens Center Offset y cm=-0.15'",
       "Apply Distortion"},
      {"anamorphic, removed",
       film + " --param Distortion=0.08 --param 'Anamorphic Squeeze=2' --param 'Curvature X=0.04'"
              " --param 'Pixel Aspect=2'",
       "Apply Distortion"},
      {"pincushion, applied",
       film + " --param Distortion=-0.06 --param 'Lens Center Offset x cm=-0.2'"
              " --param 'Distortion Mode=Apply Distortion'",
       "Remove Distortion"},
  };
  write_plate(path("plate.exr"));
  for (const lens_case& c : cases) {
    SCOPED_TRACE(c.label);
    const ldw_test::run_result measured = run("overscan --json --size " + std::to_string(kWidth) +
                                              "x" + std::to_string(kHeight) + c.lens);
    ASSERT_EQ(measured.status, 0) << measured.err;
    const nlohmann::json m = nlohmann::json::parse(measured.out);
    const nlohmann::json& frame = m[m["mode"].get<std::string>()];
    const int px = frame["auto"]["padding_px"][0], py = frame["auto"]["padding_px"][1];
    ASSERT_GT(px + py, 0);

    ASSERT_EQ(run("render plate.exr auto.exr -q --overscan auto" + c.lens).status, 0);
    ASSERT_EQ(run("render plate.exr big.exr -q --overscan 60%" + c.lens).status, 0);
    const exr fit = load(path("auto.exr")), big = load(path("big.exr"));
    // The data window the measure gave, round the same display window.
    EXPECT_EQ(fit.spec.x, -px);
    EXPECT_EQ(fit.spec.y, -py);
    EXPECT_EQ(fit.spec.width, kWidth + 2 * px);
    EXPECT_EQ(fit.spec.height, kHeight + 2 * py);
    EXPECT_EQ(fit.spec.full_width, kWidth);
    ASSERT_LT(big.spec.x, fit.spec.x);

    // No pixel of the plate lost: every index of the far larger render, and all of them inside
    // auto's data window.
    EXPECT_EQ(indices(fit), indices(big));
    int outside = 0;
    for (int y = big.spec.y; y < big.spec.y + big.spec.height; ++y)
      for (int x = big.spec.x; x < big.spec.x + big.spec.width; ++x) {
        const bool in_fit = x >= fit.spec.x && x < fit.spec.x + fit.spec.width && y >= fit.spec.y &&
                            y < fit.spec.y + fit.spec.height;
        if (!in_fit && big.at(x, y, kId) > 0) ++outside;
        if (in_fit) {
          for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(fit.at(x, y, k), big.at(x, y, k), 1e-5) << x << "," << y << "," << k;
        }
      }
    EXPECT_EQ(outside, 0);

    // The other direction over auto's output gives the plate back as it does from the larger one.
    const std::string back = c.lens + " --param 'Distortion Mode=" + c.other_mode + "'";
    ASSERT_EQ(run("render auto.exr fit_back.exr -q" + back).status, 0);
    ASSERT_EQ(run("render big.exr big_back.exr -q" + back).status, 0);
    const exr fit_back = load(path("fit_back.exr")), big_back = load(path("big_back.exr"));
    int opaque = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        for (int k = 0; k < 4; ++k)
          ASSERT_NEAR(fit_back.at(x, y, k), big_back.at(x, y, k), 1e-5) << x << "," << y;
        opaque += fit_back.at(x, y, 3) > 0.999f;
      }
    EXPECT_GT(opaque, kWidth * kHeight * 9 / 10);
  }
}

// A shot whose lens grows from none at frame 1 to strong barrel at frame 4, rendered in parts: each
// part pads by the lenses of the whole shot (--overscan-frames; a chunk of --chunk on its own), so
// that its frames are the whole render's to the byte. A part told nothing pads by its own frames,
// less: what --overscan-frames is for.
TEST_F(OverscanCli, PartsOfAShotPadByTheWholeShotsLenses) {
  for (int f = 1; f <= 4; ++f)
    write_plate(path("plate." + std::to_string(f) + ".exr"));
  std::ofstream(path("keyed.json")) << R"({"Distortion": {"1": 0.0, "4": 0.2}})";
  const std::string shot = " --overscan auto --lens keyed.json -q";
  ASSERT_EQ(run("render plate.%d.exr whole.%d.exr --frames 1-4" + shot).status, 0);
  const exr whole = load(path("whole.1.exr"));
  ASSERT_LT(whole.spec.x, 0) << "the fixture needs padding";

  struct part_case {
    const char* label;
    std::string args;
    std::vector<int> frames;
  };
  const part_case parts[] = {
      {"frames 1-2 of 1-4", "--frames 1-2 --overscan-frames 1-4", {1, 2}},
      {"frame 3, told a list with more", "--frames 3 --overscan-frames 1,4,9", {3}},
      {"the first chunk", "--frames 1-4 --chunk 2 --task 0", {1, 2}},
      {"the last chunk", "--frames 1-4 --chunk 3 --task 1", {4}},
  };
  for (const part_case& c : parts) {
    SCOPED_TRACE(c.label);
    for (int f = 1; f <= 4; ++f)
      std::filesystem::remove(path("part." + std::to_string(f) + ".exr"));
    const ldw_test::run_result r = run("render plate.%d.exr part.%d.exr " + c.args + shot);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int f : c.frames) {
      const std::string n = std::to_string(f);
      EXPECT_EQ(ldw_test::slurp(path("part." + n + ".exr")),
                ldw_test::slurp(path("whole." + n + ".exr")))
          << "frame " << n;
    }
  }

  ASSERT_EQ(run("render plate.%d.exr alone.%d.exr --frames 1-2" + shot).status, 0);
  EXPECT_GT(load(path("alone.1.exr")).spec.x, whole.spec.x);

  // Frames for a padding that is not measured are an error of usage, as options that contradict.
  const ldw_test::run_result fixed =
      run("render plate.%d.exr bad.%d.exr --frames 1-2 --overscan 8 --overscan-frames 1-4");
  expect_one_error_line(fixed, "--overscan-frames");
  EXPECT_EQ(fixed.status, 2);
  expect_one_error_line(
      run("render plate.%d.exr bad.%d.exr --frames 1-2 --overscan auto --overscan-frames 4-1"),
      "--overscan-frames: frame list \"4-1\"");
  EXPECT_FALSE(std::filesystem::exists(path("bad.1.exr")));
}

// What a plate needs with no lens: nothing; the text and the JSON say the same.
TEST_F(OverscanCli, ReportsAsTextAndJson) {
  const ldw_test::run_result text = run("overscan --size 64x36 --param Distortion=0.1");
  ASSERT_EQ(text.status, 0) << text.err;
  const ldw_test::run_result json = run("overscan --size 64x36 --param Distortion=0.1 --json");
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json m = nlohmann::json::parse(json.out);
  const nlohmann::json& r = m["remove"];
  char line[160];
  std::snprintf(line, sizeof line, "  size       %dx%d, data window (%d,%d)-(%d,%d)\n",
                r["size"][0].get<int>(), r["size"][1].get<int>(), r["data_window"][0].get<int>(),
                r["data_window"][1].get<int>(), r["data_window"][2].get<int>(),
                r["data_window"][3].get<int>());
  EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("undistorted frame (Remove Distortion, the lens's mode)"),
            std::string::npos);
  // Removing barrel distortion pushes the frame out; applying it pulls the frame in.
  EXPECT_GT(r["overscan_px"]["left"].get<int>(), 0);
  EXPECT_LT(m["apply"]["overscan_px"]["left"].get<int>(), 0);
  EXPECT_EQ(m["apply"]["auto"]["padding_px"][0].get<int>(), 0);

  const ldw_test::run_result none = run("overscan --size 64x36 --json");
  ASSERT_EQ(none.status, 0);
  const nlohmann::json n = nlohmann::json::parse(none.out);
  EXPECT_EQ(n["remove"]["data_window"], nlohmann::json::parse("[0, 0, 63, 35]"));
  EXPECT_EQ(n["apply"]["auto"]["size"], nlohmann::json::parse("[64, 36]"));
}

TEST_F(OverscanCli, RefusesBadArguments) {
  expect_one_error_line(run("overscan --size 0x10"), "--size \"0x10\"");
  expect_one_error_line(run("overscan --size 64x36 --frames 5-1"), "frame list \"5-1\"");
  expect_one_error_line(run("overscan --size 64x36 --param Nonsense=1"), "Nonsense");
  // A strong pincushion folds before the corners: Apply's frame has no bounds to pad.
  write_plate(path("plate.exr"));
  const std::string folded = " --param Distortion=-0.3 --param 'Distortion Mode=Apply Distortion'";
  const ldw_test::run_result r = run("render plate.exr out.exr --overscan auto" + folded);
  expect_one_error_line(r, "--overscan auto: the lens has no inverse at the frame's edge");
  EXPECT_FALSE(std::filesystem::exists(path("out.exr")));
  const ldw_test::run_result m = run("overscan --size 97x61" + folded);
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_NE(m.out.find("  no bounds: the lens has no inverse"), std::string::npos) << m.out;
}

}  // namespace
