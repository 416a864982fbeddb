// Renders of the plug-in through our test host, held byte for byte against `ldwarp render` of the
// same plate and lens (run here on files written here), and against the plug-in's own whole-frame
// render for tiles, row layouts and threads. Exact everywhere: the plug-in samples at the effect's
// own positions with the effect's samplers, so no tolerance is allowed.
#include <algorithm>
#include <cstring>

#include "ofx_api/ofx_message.h"
#include "ofx_fixture.h"

namespace ofx_test {
namespace {

// A plate 41 x 29: odd in both directions, so that the centre is a pixel and tiles end unevenly.
constexpr int kW = 41, kH = 29;

struct depth_case {
  const char* name;
  sample_type type;
  int channels;
  const char* file;               // the extension ldwarp reads and writes
  const char* premultiplication;  // the Source clip's, as the file's convention is
  mode lens_mode;
  double overscan;  // percent
  int filter;       // 0 bilinear, 1 bicubic, 2 Lanczos-3
};

const depth_case kDepthCases[] = {
    {"byte_rgba_remove", sample_type::byte, 4, "png", kOfxImageAlphaUnPremultiplied, mode::remove,
     0, 0},
    {"byte_rgba_apply_overscan_bicubic", sample_type::byte, 4, "png", kOfxImageAlphaUnPremultiplied,
     mode::apply, 10, 1},
    {"byte_rgb_remove_overscan_lanczos", sample_type::byte, 3, "png", kOfxImageOpaque, mode::remove,
     5, 2},
    {"short_rgba_remove", sample_type::short_, 4, "png", kOfxImageAlphaUnPremultiplied,
     mode::remove, 0, 0},
    {"short_rgba_apply_overscan_lanczos", sample_type::short_, 4, "png",
     kOfxImageAlphaUnPremultiplied, mode::apply, 10, 2},
    {"short_rgb_remove_bicubic", sample_type::short_, 3, "png", kOfxImageOpaque, mode::remove, 0,
     1},
    {"float_premultiplied_remove_overscan", sample_type::float_, 4, "exr",
     kOfxImageAlphaPremultiplied, mode::remove, 10, 0},
    {"float_premultiplied_apply_bicubic", sample_type::float_, 4, "exr",
     kOfxImageAlphaPremultiplied, mode::apply, 0, 1},
    {"float_straight_remove_lanczos", sample_type::float_, 4, "tif", kOfxImageAlphaUnPremultiplied,
     mode::remove, 0, 2},
    {"float_rgb_apply_overscan", sample_type::float_, 3, "exr", kOfxImageOpaque, mode::apply, 7.5,
     0},
};

void PrintTo(const depth_case& c, std::ostream* os) {
  *os << c.name;
}

class OfxRender : public ofx_plugin_test, public ::testing::WithParamInterface<depth_case> {};

TEST_P(OfxRender, EqualsLdwarpRenderOfTheSamePlate) {
  const depth_case& c = GetParam();
  const bool premultiplied = std::string(c.premultiplication) == kOfxImageAlphaPremultiplied;
  const plate p = make_plate(kW, kH, c.channels, c.type, 7, premultiplied);
  const std::string in = std::string("plate.") + c.file, out = std::string("out.") + c.file;
  write_plate(path(in), p);
  const plate expected =
      ldwarp_render(in, out, lens_file("lens.json"), c.lens_mode, c.filter, c.overscan);

  auto inst = lens_instance(p, c.premultiplication, c.lens_mode, c.filter, c.overscan);
  ASSERT_TRUE(inst);
  frame f;
  ASSERT_EQ(inst->render(render_request{}, &f), kOfxStatOK) << inst->persistent_message();
  EXPECT_EQ(first_difference(expected, f.pixels), "");
  EXPECT_TRUE(inst->messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Depths, OfxRender, ::testing::ValuesIn(kDepthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Tiles of odd sizes, rendered three at a time, each from a source image that holds only the
// region of interest the plug-in asked for: together they are the whole frame's bytes, so each
// region covers every tap of every sample in its tile.
struct layout_case {
  const char* name;
  sample_type type;
  int filter;
  image_policy images;
};

image_policy policy(bool whole, int margin, int padding, bool negative) {
  image_policy p;
  p.source_whole = whole;
  p.roi_margin = margin;
  p.row_padding = padding;
  p.negative_rows = negative;
  return p;
}

const layout_case kLayoutCases[] = {
    {"byte_roi_sources", sample_type::byte, 0, policy(false, 0, 0, false)},
    {"float_roi_sources_lanczos", sample_type::float_, 2, policy(false, 0, 0, false)},
    {"short_roi_sources_grown_bicubic", sample_type::short_, 1, policy(false, 5, 0, false)},
    {"byte_padded_rows", sample_type::byte, 0, policy(true, 0, 13, false)},
    {"float_negative_rows", sample_type::float_, 0, policy(true, 0, 0, true)},
    {"short_padded_negative_rows_roi", sample_type::short_, 2, policy(false, 1, 6, true)},
};

void PrintTo(const layout_case& c, std::ostream* os) {
  *os << c.name;
}

class OfxTiles : public ofx_plugin_test, public ::testing::WithParamInterface<layout_case> {};

TEST_P(OfxTiles, TilesAndRowLayoutsGiveTheWholeFramesBytes) {
  const layout_case& c = GetParam();
  const plate p = make_plate(kW, kH, 4, c.type, 11);
  auto inst = lens_instance(p, kOfxImageAlphaUnPremultiplied, mode::remove, c.filter, 10);
  ASSERT_TRUE(inst);
  frame whole;
  ASSERT_EQ(inst->render(render_request{}, &whole), kOfxStatOK);

  render_request tiled;
  tiled.tiles = tiles_of(whole.bounds, 13, 7);
  tiled.threads = 3;
  tiled.images = c.images;
  frame pieces;
  ASSERT_EQ(inst->render(tiled, &pieces), kOfxStatOK) << inst->persistent_message();
  EXPECT_EQ(pieces.bounds.x1, whole.bounds.x1);
  EXPECT_EQ(first_difference(whole.pixels, pieces.pixels), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, OfxTiles, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

using OfxFrame = ofx_plugin_test;

// A frame of several of the plug-in's tiles (256 x 16 output pixels) across and down, rendered
// again and again by one instance: after another lens's frame (the working memory it leaves
// holds that frame's source), with the lens of the frame before (each tile's reach kept), and in
// tiles of the host's that cut the plug-in's: ldwarp's bytes every time.
TEST_F(OfxFrame, FramesOfSeveralTilesRenderedAgainEqualLdwarp) {
  const plate p = make_plate(601, 19, 4, sample_type::float_, 5);
  write_plate(path("wide.tif"), p);
  const plate applied =
      ldwarp_render("wide.tif", "applied.tif", lens_file("lens.json"), mode::apply, 2, 10);
  const plate removed =
      ldwarp_render("wide.tif", "removed.tif", lens_file("lens.json"), mode::remove, 2, 10);
  auto inst = lens_instance(p, kOfxImageAlphaUnPremultiplied, mode::apply, 2, 10);
  ASSERT_TRUE(inst);
  frame f;
  ASSERT_EQ(inst->render(render_request{}, &f), kOfxStatOK) << inst->persistent_message();
  EXPECT_EQ(first_difference(applied, f.pixels), "");

  inst->set_value("distortionMode", {double(int(mode::remove))});
  for (int again = 0; again < 2; ++again) {
    ASSERT_EQ(inst->render(render_request{}, &f), kOfxStatOK) << inst->persistent_message();
    EXPECT_EQ(first_difference(removed, f.pixels), "") << "render " << again;
  }
  render_request tiled;
  tiled.tiles = tiles_of(f.bounds, 300, 9);
  tiled.threads = 3;
  tiled.images = policy(false, 0, 0, false);
  ASSERT_EQ(inst->render(tiled, &f), kOfxStatOK) << inst->persistent_message();
  EXPECT_EQ(first_difference(removed, f.pixels), "");
  EXPECT_TRUE(inst->messages().empty());
}

// The region of definition grows by the overscan, rounded as ldwarp rounds it: 10% of 41 is 4.1
// columns (4), of 29 is 2.9 rows (3); canonical x carries the pixel aspect.
TEST_F(OfxFrame, RegionOfDefinitionIsTheSourceGrownByTheOverscan) {
  const plate p = make_plate(kW, kH, 4, sample_type::byte, 1);
  for (double aspect : {1.0, 2.0}) {
    auto inst = lens_instance(p, kOfxImageAlphaUnPremultiplied, mode::remove, 0, 10,
                              kOfxImageEffectContextFilter, aspect);
    ASSERT_TRUE(inst);
    OfxRectD rod{};
    ASSERT_EQ(inst->region_of_definition(0, &rod), kOfxStatOK);
    EXPECT_EQ(rod.x1, -4 * aspect);
    EXPECT_EQ(rod.y1, -3);
    EXPECT_EQ(rod.x2, (kW + 4) * aspect);
    EXPECT_EQ(rod.y2, kH + 3);
  }
}

// A region of interest lies within the source and holds what the lens reads: for a window in the
// middle of a lens that barely moves pixels, about the window grown by the filter's taps.
TEST_F(OfxFrame, RegionOfInterestIsWhatTheLensReads) {
  const plate p = make_plate(kW, kH, 4, sample_type::byte, 1);
  auto inst = lens_instance(p, kOfxImageAlphaUnPremultiplied, mode::remove, 2, 10);
  ASSERT_TRUE(inst);
  inst->set_value("distortion", {0.0});
  inst->set_value("quarticDistortion", {0.0});
  inst->set_value("curvatureX", {0.0});
  inst->set_value("curvatureY", {0.0});
  inst->set_value("anamorphicSqueeze", {1.0});
  inst->set_value("lensCenterOffsetXCm", {0.0});
  inst->set_value("lensCenterOffsetYCm", {0.0});
  // The identity lens: every position on a pixel centre, each tap range round it (Lanczos-3:
  // 2 before, 3 after); the vertical positions of the effect sit half a pixel down.
  OfxRectD roi{};
  ASSERT_EQ(inst->region_of_interest(0, 1, OfxRectD{10, 10, 20, 15}, &roi), kOfxStatOK);
  EXPECT_LE(roi.x1, 10);
  EXPECT_GE(roi.x2, 20);
  EXPECT_LE(roi.y1, 10);
  EXPECT_GE(roi.y2, 15);
  EXPECT_GE(roi.x1, 10 - 3);
  EXPECT_LE(roi.x2, 20 + 3);
  // The corner pixel of the overscan border, further from the source than the filter reaches,
  // reads nothing.
  ASSERT_EQ(inst->region_of_interest(0, 1, OfxRectD{-4, -3, -3, -2}, &roi), kOfxStatOK);
  EXPECT_TRUE(roi.x1 >= roi.x2 || roi.y1 >= roi.y2) << roi.x1 << " " << roi.x2;
  // The whole output reads no more than the source.
  ASSERT_EQ(inst->region_of_interest(0, 1, OfxRectD{-4, -3, kW + 4, kH + 3}, &roi), kOfxStatOK);
  EXPECT_GE(roi.x1, 0);
  EXPECT_GE(roi.y1, 0);
  EXPECT_LE(roi.x2, kW);
  EXPECT_LE(roi.y2, kH);
}

// Half-scale: a half-size source, FOV given at full resolution, equals ldwarp of the half-size
// plate with the FOV halved; with overscan the border is that of the half-size plate.
TEST_F(OfxFrame, HalfScaleEqualsTheHalfSizePlateWithItsFieldOfViewHalved) {
  constexpr int W = 40, H = 30;
  const plate half = make_plate(W / 2, H / 2, 4, sample_type::float_, 5);
  write_plate(path("half.tif"), half);
  // FOV Min 6 pixels right of the left edge and 4 below the top, FOV Max 2 left of the right
  // edge and 3 above the bottom, at full resolution; in canonical coordinates y is from the bottom.
  const std::string lens =
      lens_file("half.json", {"\"FOV Min\": [3, 2]", "\"FOV Max\": [19, 13.5]"});
  for (double overscan : {0.0, 10.0}) {
    SCOPED_TRACE(overscan);
    const plate expected =
        ldwarp_render("half.tif", "half_out.tif", lens, mode::remove, 1, overscan);
    auto inst = lens_instance(half, kOfxImageAlphaUnPremultiplied, mode::remove, 1, overscan);
    ASSERT_TRUE(inst);
    inst->set_source(half, 0.5);
    inst->set_source_rod(OfxRectD{0, 0, W, H});
    inst->set_value("fovMin", {6, H - 4});
    inst->set_value("fovMax", {W - 2, 3});
    render_request r;
    r.scale = 0.5;
    frame f;
    ASSERT_EQ(inst->render(r, &f), kOfxStatOK) << inst->persistent_message();
    EXPECT_EQ(first_difference(expected, f.pixels), "");
  }
}

// A lens file's FOV, (x, y) in pixels from the top-left, is (x times the pixel aspect, height - y)
// in canonical coordinates; the plug-in takes the pixel aspect from the Source clip.
TEST_F(OfxFrame, FieldOfViewFromALensFileWithThePixelAspectOfTheClip) {
  const plate p = make_plate(kW, kH, 4, sample_type::byte, 9);
  write_plate(path("plate.png"), p);
  const std::string lens =
      lens_file("fov.json", {"\"FOV Min\": [3, 2]", "\"FOV Max\": [38.5, 27.25]"});
  const plate expected = ldwarp_render("plate.png", "out.png", lens, mode::apply, 0, 6);
  for (double aspect : {1.0, 2.0}) {
    SCOPED_TRACE(aspect);
    auto inst = lens_instance(p, kOfxImageAlphaUnPremultiplied, mode::apply, 0, 6,
                              kOfxImageEffectContextFilter, aspect);
    ASSERT_TRUE(inst);
    inst->set_value("fovMin", {3 * aspect, kH - 2});
    inst->set_value("fovMax", {38.5 * aspect, kH - 27.25});
    frame f;
    ASSERT_EQ(inst->render(render_request{}, &f), kOfxStatOK) << inst->persistent_message();
    EXPECT_EQ(first_difference(expected, f.pixels), "");
  }
}

// A keyed value read at the render's time: Distortion keyed 0.1 at frame 1 and 0.2 at frame 10,
// frames 1, 4, 7 and 10 against ldwarp's renders of a keyed lens file.
TEST_F(OfxFrame, KeyedParameterAtAFrameEqualsLdwarpOfThatFrame) {
  const plate p = make_plate(kW, kH, 4, sample_type::short_, 13);
  const std::vector<int> frames = {1, 4, 7, 10};
  for (int f : frames) {
    char name[32];
    std::snprintf(name, sizeof name, "plate.%04d.png", f);
    write_plate(path(name), p);
  }
  std::ofstream(path("keyed.json"))
      << "{\"Distortion\": {\"1\": 0.1, \"10\": 0.2}, \"Curvature X\": 0.02, "
         "\"Filmback Width cm\": 3.6, \"Filmback Height cm\": 2.4}\n";
  std::string err;
  ASSERT_EQ(
      run_ldwarp(dir.string(),
                 "render plate.%04d.png out.%04d.png --frames 1,4,7,10 --lens keyed.json", &err),
      0)
      << err;

  auto inst = host_->create_instance(kOfxImageEffectContextFilter, 4, sample_type::short_,
                                     kOfxImageAlphaUnPremultiplied);
  ASSERT_TRUE(inst);
  inst->set_source(p);
  inst->set_key("distortion", 1, {0.1});
  inst->set_key("distortion", 10, {0.2});
  inst->set_value("curvatureX", {0.02});
  inst->set_value("filmbackWidthCm", {3.6});
  inst->set_value("filmbackHeightCm", {2.4});
  for (int f : frames) {
    SCOPED_TRACE(f);
    char name[32];
    std::snprintf(name, sizeof name, "out.%04d.png", f);
    render_request r;
    r.time = f;
    frame out;
    ASSERT_EQ(inst->render(r, &out), kOfxStatOK) << inst->persistent_message();
    EXPECT_EQ(first_difference(read_plate(path(name)), out.pixels), "");
  }
}

// A settings combination the effect cannot render is a message on the instance and a failed
// render, never a crash; the next good render clears the message.
struct bad_case {
  const char* name;
  std::vector<std::pair<const char*, std::vector<double>>> values;
  int width;  // of the source
  const char* says;
};

const bad_case kBadCases[] = {
    {"fov_without_width", {{"fovMin", {10, 20}}, {"fovMax", {10, 5}}}, kW, "no width"},
    {"fov_without_height", {{"fovMin", {5, 20}}, {"fovMax", {30, 20}}}, kW, "no height"},
    {"fov_beyond_the_positions",
     {{"fovMin", {1e6, kH}}},
     kW,
     "beyond what the effect's positions hold"},
    {"value_outside_its_range", {{"focalLengthMm", {5000}}}, kW, "outside its range 0 .. 1000"},
    {"overscan_outside_its_range", {{"overscan", {-5}}}, kW, "outside its range"},
    // 1000% round a source 1600 pixels wide passes the 32767 pixels the positions reach.
    {"overscan_beyond_the_positions", {{"overscan", {1000}}}, 1600, "positions reach"},
};

void PrintTo(const bad_case& c, std::ostream* os) {
  *os << c.name;
}

class OfxBadSettings : public ofx_plugin_test, public ::testing::WithParamInterface<bad_case> {};

TEST_P(OfxBadSettings, GiveAMessageNotACrash) {
  const bad_case& c = GetParam();
  const plate p = make_plate(c.width, kH, 4, sample_type::byte, 2);
  auto inst = lens_instance(p, kOfxImageAlphaUnPremultiplied, mode::remove, 0, 0);
  auto fresh = lens_instance(p, kOfxImageAlphaUnPremultiplied, mode::remove, 0, 0);
  ASSERT_TRUE(inst && fresh);
  for (const auto& [name, value] : c.values)
    inst->set_value(name, value);
  render_request small;
  small.tiles = {OfxRectI{0, 0, 4, 4}};
  frame f;
  EXPECT_EQ(inst->render(small, &f), kOfxStatFailed);
  EXPECT_NE(inst->persistent_message().find(c.says), std::string::npos)
      << inst->persistent_message();
  ASSERT_FALSE(inst->messages().empty());
  EXPECT_EQ(inst->messages().back().type, kOfxMessageError);

  // Back to good values: the render succeeds and the message goes.
  for (const auto& [name, value] : c.values)
    inst->set_value(name, fresh->value_at(name, 0));
  EXPECT_EQ(inst->render(small, &f), kOfxStatOK);
  EXPECT_EQ(inst->persistent_message(), "");
}

INSTANTIATE_TEST_SUITE_P(Settings, OfxBadSettings, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OfxFrame, WithoutASourceTheOutputIsTransparent) {
  const plate p = make_plate(kW, kH, 4, sample_type::float_, 4);
  auto inst = lens_instance(p, kOfxImageAlphaPremultiplied, mode::remove, 0, 0);
  ASSERT_TRUE(inst);
  inst->disconnect_source();
  inst->set_source_rod(OfxRectD{0, 0, kW, kH});
  frame f;
  ASSERT_EQ(inst->render(render_request{}, &f), kOfxStatOK);
  EXPECT_TRUE(std::all_of(f.pixels.bytes.begin(), f.pixels.bytes.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

TEST_F(OfxFrame, GeneralContextRendersAsTheFilterContext) {
  const plate p = make_plate(kW, kH, 4, sample_type::byte, 6);
  frame filter, general;
  auto a = lens_instance(p, kOfxImageAlphaUnPremultiplied, mode::apply, 1, 10);
  auto b = lens_instance(p, kOfxImageAlphaUnPremultiplied, mode::apply, 1, 10,
                         kOfxImageEffectContextGeneral);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->render(render_request{}, &filter), kOfxStatOK);
  ASSERT_EQ(b->render(render_request{}, &general), kOfxStatOK);
  EXPECT_EQ(first_difference(filter.pixels, general.pixels), "");
}

// The output keeps the source's alpha convention; RGB is opaque.
TEST_F(OfxFrame, ClipPreferencesKeepTheSourcesAlpha) {
  struct {
    int channels;
    const char* source;
    const char* output;
  } cases[] = {{4, kOfxImageAlphaPremultiplied, kOfxImageAlphaPremultiplied},
               {4, kOfxImageAlphaUnPremultiplied, kOfxImageAlphaUnPremultiplied},
               {4, kOfxImageOpaque, kOfxImageAlphaUnPremultiplied},
               {3, kOfxImageOpaque, kOfxImageOpaque}};
  for (const auto& c : cases) {
    auto inst = host_->create_instance(kOfxImageEffectContextFilter, c.channels,
                                       sample_type::float_, c.source);
    ASSERT_TRUE(inst);
    std::string premultiplication;
    ASSERT_EQ(inst->clip_preferences(&premultiplication), kOfxStatOK);
    EXPECT_EQ(premultiplication, c.output) << c.channels << " " << c.source;
  }
}

}  // namespace
}  // namespace ofx_test
