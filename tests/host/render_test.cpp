// Frames through both render paths of the test effect, which samples the layer at its pixel
// positions plus a shift: what comes out at each depth, the plain path's size and origin, recorded
// positions and the warp through them, thread independence, and the frame's accounting.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "pixels/replay.h"
#include "pixels/sampler.h"
#include "tests/host/host_test_support.h"

namespace {

using host_test::Effect;
using ldw::pixels::Depth;
using ldw::pixels::Filter;
using ldw::pixels::Image;
using ldw_host::FrameResult;
using ldw_host::RenderPath;

// Parameter indexes, as set_slider and set_popup take them.
enum { kShiftX = 1, kShiftY = 2, kBehaviour = 4 };

// Channel unit and white per depth, chosen so that every value and every half-way mean below is
// exact: value(x, y) = unit * (8x + 2y + 1) stays under white up to 5 x 3 (at most 37 units).
// Larger layers wrap the count modulo 38 to stay in range; they are compared bit for bit only.
struct DepthCase {
  Depth depth;
  // The highest count in a 5 x 3 layer is 8 * 4 + 2 * 2 + 1 = 37, giving 185 of 255, 29600 of
  // 32768 and 37/64 of 1. Horizontal neighbours differ by 8 units, so their mean lies a whole 4
  // units from each.
  double unit, white;
};
const DepthCase kDepths[] = {
    {Depth::k8, 5, 255}, {Depth::k16, 800, 32768}, {Depth::kFloat, 1.0 / 64, 1}};

// P must be the pixel type of w's depth. Red varies with both coordinates, green with the row
// only, and blue is constant, so a swapped channel or axis shows. At 8 bits pixel (1, 2) is alpha
// 255, red 65, green 10, blue 15.
template <class P>
void fill_layer(Image& w, double unit, double white) {
  using C = decltype(P{}.red);
  for (int y = 0; y < w.height(); ++y)
    for (int x = 0; x < w.width(); ++x)
      w.at<P>(x, y) =
          P{C(white), C(unit * ((8 * x + 2 * y + 1) % 38)), C(unit * (y % 38)), C(unit * 3)};
}

Image layer_at(const DepthCase& d, int w, int h) {
  Image layer(w, h, d.depth);
  // dispatch turns the run-time depth into a tag carrying the matching pixel type, so one generic
  // lambda serves the three depths.
  ldw::pixels::dispatch(d.depth, [&](auto tag) {
    fill_layer<typename decltype(tag)::Pixel>(layer, d.unit, d.white);
  });
  return layer;
}

// alpha, red, green, blue of a pixel as doubles.
std::array<double, 4> px(const Image& w, int x, int y) {
  // A double holds 8-bit, 16-bit and float channel values exactly, so the callers can compare with
  // plain equality.
  return ldw::pixels::dispatch(w.depth(), [&](auto tag) {
    const auto& p = w.at<typename decltype(tag)::Pixel>(x, y);
    return std::array<double, 4>{double(p.alpha), double(p.red), double(p.green), double(p.blue)};
  });
}

// Throws instead of asserting, because gtest's fatal assertions need a function returning void and
// this one returns fx. The exception fails the calling test.
Effect& setup(Effect& fx) {
  const ldw_host::CommandResult r = fx.instance->setup();
  if (!r.ok()) throw std::runtime_error("setup: " + r.host_error + " " + r.accounting.describe());
  return fx;
}

TEST(SmartRender, ShiftsSampleTheLayerAtEveryDepth) {
  // The 5 x 3 layer has odd sizes, so the centre is a pixel.
  struct {
    const char* what;
    // 16.16 fixed point: 65536 is one pixel.
    PF_Fixed shift_x;
  } shifts[] = {{"no shift: the layer itself", 0}, {"one pixel", 65536}, {"half a pixel", 32768}};
  for (const DepthCase& d : kDepths)
    for (const auto& s : shifts) {
      Effect fx;
      setup(fx);
      // The vertical shift keeps its default, and the expected values below use y unshifted.
      fx.instance->set_slider(kShiftX, s.shift_x);
      const Image layer = layer_at(d, 5, 3);
      const FrameResult f = fx.instance->render_frame(layer, d.depth, RenderPath::kSmart);
      ASSERT_TRUE(f.ok()) << f.err << " " << f.host_error << " " << f.accounting.describe();
      ASSERT_EQ(f.output.width(), 5);
      ASSERT_EQ(f.output.height(), 3);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
          // With half a pixel, x = 1 samples at 1.5. In row 0 the neighbours hold 9 and 17 units
          // of red, and 8 * 1.5 + 1 gives their mean, 13.
          const double sx = x + s.shift_x / 65536.0;
          // Starts transparent and stays so when neither branch applies: a shift of one pixel puts
          // x = 4 at sx = 5, past the last column.
          std::array<double, 4> want{};
          if (sx <= 4) {  // inside: the mean of the two neighbours, exact by construction
            want = {d.white, d.unit * (8 * sx + 2 * y + 1), d.unit * y, d.unit * 3};
          } else if (sx < 5) {  // half of the last pixel, half transparent outside
            // Only alpha is halved; the colour remains that of the last pixel, not darkened by the
            // transparent side. At 8 bits 127.5 rounds up to 128, while 16384 and 0.5 are exact.
            want = {d.depth == Depth::kFloat ? 0.5 : std::ceil(d.white / 2),
                    d.unit * (8 * 4 + 2 * y + 1), d.unit * y, d.unit * 3};
          }
          const std::array<double, 4> got = px(f.output, x, y);
          for (int c = 0; c < 4; ++c)
            EXPECT_EQ(got[c], want[c]) << s.what << " at " << ldw::pixels::depth_name(d.depth)
                                       << " pixel " << x << "," << y << " channel " << c;
        }
    }
}

TEST(SmartRender, ALayerOfAnotherDepthIsConvertedFirst) {
  Effect fx;
  setup(fx);
  const Image layer = layer_at(kDepths[0], 5, 3);
  const FrameResult f = fx.instance->render_frame(layer, Depth::kFloat, RenderPath::kSmart);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.output.depth(), Depth::kFloat);
  // Red of pixel (1, 2) is 5 * (8 + 4 + 1) = 65 of 255.
  EXPECT_FLOAT_EQ(f.output.at<PF_PixelFloat>(1, 2).red, 65.0f / 255.0f);
  EXPECT_FLOAT_EQ(f.output.at<PF_PixelFloat>(1, 2).alpha, 1.0f);
}

// Renders one layer by both paths and compares them where they overlap, then checks the border
// that only the plain output has.
TEST(PlainRender, FrameSetupSizeAndOriginAndTheLayerInsideEqualsTheSmartOutput) {
  Effect fx;
  setup(fx);
  fx.instance->set_slider(kShiftX, 32768);
  fx.instance->set_slider(kShiftY, -65536);
  const Image layer = layer_at(kDepths[0], 5, 3);
  const FrameResult plain = fx.instance->render_frame(layer, Depth::k8, RenderPath::kPlain);
  const FrameResult smart = fx.instance->render_frame(layer, Depth::k8, RenderPath::kSmart);
  ASSERT_TRUE(plain.ok()) << plain.host_error << plain.accounting.describe();
  ASSERT_TRUE(smart.ok());
  // Two extra pixels on each side: 5 + 4 wide and 3 + 4 high. The origin (2, 2) is where the
  // layer's first pixel lies in that output.
  EXPECT_EQ(plain.output.width(), 9);
  EXPECT_EQ(plain.output.height(), 7);
  EXPECT_EQ(plain.origin.h, 2);
  EXPECT_EQ(plain.origin.v, 2);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const bool layer_part = x >= 2 && x < 7 && y >= 2 && y < 5;
      const std::array<double, 4> got = px(plain.output, x, y);
      if (layer_part) {
        // Plain output pixel (2, 2) corresponds to smart output pixel (0, 0).
        EXPECT_EQ(got, px(smart.output, x - 2, y - 2)) << x << "," << y;
      } else if (x >= 1 && x < 7 && y >= 2 && y < 6) {
        // the ring the half-pixel shift reaches: position (x - 2 + 0.5, y - 3) of the layer
        const bool reaches = x - 2 + 0.5 > -1 && y - 3 >= 0 && y - 3 < 3;
        // Of the pixels that get to this branch only (1, 2) fails the test: its row is 2 - 3 = -1,
        // above the layer. The others may hold part of an edge pixel and aren't checked.
        if (!reaches) {
          EXPECT_EQ(got[0], 0) << x << "," << y;
        }
      } else {
        // Out here the sample position is at least a full pixel outside the layer, so nothing of
        // it can show.
        EXPECT_EQ(got[0], 0) << x << "," << y;
      }
    }
}

TEST(PlainRender, RendersAtEightBitsOnly) {
  Effect fx;
  setup(fx);
  const Image layer = layer_at(kDepths[1], 5, 3);
  for (Depth d : {Depth::k16, Depth::kFloat}) {
    const FrameResult f = fx.instance->render_frame(layer, d, RenderPath::kPlain);
    // The refusal appears twice, as an error code and as a host message giving the reason.
    EXPECT_EQ(f.err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_NE(f.host_error.find("8 bits only"), std::string::npos) << f.host_error;
  }
}

// For each filter the sampling suites serve: the frame is the filter's sample at each recorded
// position, and the warp through the positions with that filter gives the frame bit for bit.
TEST(Recording, StoresEachPixelsPositionAndTheWarpThroughThemIsBitIdentical) {
  const PF_Fixed sx = 24248, sy = -40000;  // 0.37 and -0.61 pixel
  for (Filter filter : ldw::pixels::kFilters)
    for (const DepthCase& d : kDepths)
      for (RenderPath path : {RenderPath::kSmart, RenderPath::kPlain}) {
        // The plain path renders at 8 bits only, so the other depths would be refused.
        if (path == RenderPath::kPlain && d.depth != Depth::k8) continue;
        const std::string where = std::string(ldw::pixels::filter_name(filter)) + " " +
                                  ldw::pixels::depth_name(d.depth) +
                                  (path == RenderPath::kPlain ? " plain" : " smart");
        Effect fx;
        setup(fx);
        fx.instance->set_slider(kShiftX, sx);
        fx.instance->set_slider(kShiftY, sy);
        // Larger than 5 x 3, so the counts wrap at 38 and the half-way means are no longer exact;
        // the checks below compare whole images bit for bit.
        const Image layer = layer_at(d, 11, 7);
        ldw_host::RenderOptions options;
        options.sampler = ldw_host::SamplerMode::kRecording;
        options.filter = filter;
        const FrameResult f = fx.instance->render_frame(layer, d.depth, path, options);
        ASSERT_TRUE(f.ok()) << where;
        // Positions are recorded in layer coordinates, and the plain output starts two pixels
        // before the layer. Its pixel 0 is therefore recorded at x = -2 * 65536 + 24248 = -106824.
        const int off = path == RenderPath::kPlain ? 2 : 0;
        ASSERT_EQ(f.positions.width, f.output.width());
        ASSERT_EQ(f.positions.height, f.output.height());
        const Image source = layer.converted(d.depth);
        // Built pixel by pixel by calling the sampler directly, independently of both the host's
        // suites and the warp. A mismatch can thus be traced to one of them.
        Image served(f.output.width(), f.output.height(), d.depth);
        for (int y = 0; y < f.positions.height; ++y)
          for (int x = 0; x < f.positions.width; ++x) {
            const std::size_t i = f.positions.index(x, y);
            // The effect samples for each output pixel, including those whose position falls
            // outside the layer, so no entry may be left unmarked.
            ASSERT_EQ(f.positions.sampled[i], 1);
            EXPECT_EQ(f.positions.x[i], (x - off) * 65536 + sx);
            EXPECT_EQ(f.positions.y[i], (y - off) * 65536 + sy);
            ldw::pixels::dispatch(d.depth, [&](auto tag) {
              ldw::pixels::dispatch_filter(filter, [&](auto filter_tag) {
                // dispatch_filter makes the filter a compile-time constant, just as dispatch does
                // with the pixel type.
                ldw::pixels::sample_with<decltype(filter_tag)::kFilter>(
                    *source.get(), f.positions.x[i], f.positions.y[i],
                    &served.at<typename decltype(tag)::Pixel>(x, y));
              });
            });
          }
        EXPECT_TRUE(served.same_pixels(f.output)) << where << ": the suites serve another filter";
        // This form takes the layer and the unpacked positions and returns a new image; 3 is the
        // number of threads.
        const Image warped = ldw::pixels::warp_with_positions(layer, f.positions, 3, filter);
        EXPECT_TRUE(warped.same_pixels(f.output)) << where;
        // Packed, into a world that holds garbage: every pixel is written.
        Image into(f.output.width(), f.output.height(), d.depth);
        into.fill_bytes(0xAB);
        ldw::pixels::warp_with_positions(
            *source.get(), d.depth, ldw::pixels::PackedPositions(f.positions), &into, 3, filter);
        EXPECT_TRUE(into.same_pixels(f.output)) << where;
        // A normal render gives the same pixels and records nothing.
        ldw_host::RenderOptions normal_options;
        // Only the filter is set; the sampler mode keeps its default, so this frame and the
        // recorded one differ in nothing but the recording.
        normal_options.filter = filter;
        const FrameResult normal = fx.instance->render_frame(layer, d.depth, path, normal_options);
        EXPECT_TRUE(normal.output.same_pixels(f.output)) << where;
        EXPECT_EQ(normal.positions.width, 0);
        // The filter is the frame's: the next frame without one samples bilinear again.
        if (filter != Filter::kBilinear) {
          // The fractional shift is what makes this check work: at whole-pixel positions different
          // filters could give the same image.
          const FrameResult bilinear = fx.instance->render_frame(layer, d.depth, path);
          EXPECT_FALSE(bilinear.output.same_pixels(f.output)) << where;
        }
      }
}

TEST(Threads, OutputDoesNotDependOnTheThreadCount) {
  for (const DepthCase& d : kDepths) {
    Effect fx;
    setup(fx);
    fx.instance->set_slider(kShiftX, 12345);
    fx.instance->set_slider(kShiftY, -54321);
    // A 3 x 2 tile, repeated below over a 64 x 45 layer.
    const Image layer = layer_at(d, 3, 2).converted(d.depth);  // small source, larger output below
    Image big(64, 45, d.depth);
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 64; ++x) {
        const int sx = x % 3, sy = y % 2;
        ldw::pixels::dispatch(d.depth, [&](auto tag) {
          using P = typename decltype(tag)::Pixel;
          big.at<P>(x, y) = layer.at<P>(sx, sy);
        });
      }
    ldw_host::RenderOptions one, many;
    one.threads = 1;
    // 45 rows don't divide evenly by 13, so equal shares are impossible and any dependence on
    // where the work is split has a chance to show.
    many.threads = 13;
    const FrameResult a = fx.instance->render_frame(big, d.depth, RenderPath::kSmart, one);
    const FrameResult b = fx.instance->render_frame(big, d.depth, RenderPath::kSmart, many);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(a.output.same_pixels(b.output)) << ldw::pixels::depth_name(d.depth);
  }
}

// One instance serves 200 frames of mixed depth and path. ok() includes the accounting, so
// something left behind by one frame would be reported.
TEST(Accounting, ACleanEffectLeavesNothingAfterManyFrames) {
  Effect fx;
  setup(fx);
  const Image layer = layer_at(kDepths[2], 5, 3);
  for (int frame = 0; frame < 200; ++frame) {
    const FrameResult f =
        fx.instance->render_frame(layer, frame % 3 == 0 ? Depth::k8 : Depth::kFloat,
                                  frame % 5 == 0 ? RenderPath::kPlain : RenderPath::kSmart);
    // Frame 5, for example, asks for plain at float and is refused, while frame 15 is plain at 8
    // bits and must succeed. Frame 6 then shows that a refusal doesn't spoil the next frame.
    if (frame % 5 == 0 && frame % 3 != 0) continue;  // plain path at float: refused
    ASSERT_TRUE(f.ok()) << frame << ": " << f.accounting.describe();
  }
}

TEST(Accounting, LeaksOfAFrameAreReported) {
  Effect fx;
  setup(fx);
  fx.instance->set_popup(kBehaviour, 2);  // Leak
  const Image layer = layer_at(kDepths[0], 5, 3);
  const FrameResult f = fx.instance->render_frame(layer, Depth::k8, RenderPath::kSmart);
  // The effect reports success, so ok() is false because of the accounting alone.
  EXPECT_EQ(f.err, PF_Err_NONE);
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.accounting.outstanding_checkouts, 1);
  EXPECT_EQ(f.accounting.leaked_pre_render_data, 1);
  EXPECT_EQ(f.accounting.live_handles, 0);  // the host freed the pre-render data itself
  // One entry means that the other suites the frame used were released as often as they were
  // acquired.
  ASSERT_EQ(f.accounting.unbalanced.size(), 1u);
  EXPECT_EQ(f.accounting.unbalanced[0].name, "PF World Suite");
  EXPECT_EQ(f.accounting.unbalanced[0].acquired, 1u);
  EXPECT_EQ(f.accounting.unbalanced[0].released, 0u);
  const std::string text = f.accounting.describe();
  EXPECT_NE(text.find("1 parameter checkout"), std::string::npos) << text;
  EXPECT_NE(text.find("\"PF World Suite\" 2 acquired 1, released 0"), std::string::npos) << text;
}

TEST(Faults, FailuresReachTheFrameResult) {
  struct {
    const char* what;
    std::function<void(ldw_host::Faults&)> set;
    // Value for the behaviour popup. 3 makes the effect's own pixel function fail; the cases with
    // 1 get their failure from the injected host fault instead.
    int behaviour;
    PF_Err err;
  } cases[] = {
      {"pixel function error", [](ldw_host::Faults&) {}, 3, PF_Interrupt_CANCEL},
      {"checkout of parameter 2 fails", [](ldw_host::Faults& f) { f.fail_checkout_param_at = 2; },
       1, PF_Err_OUT_OF_MEMORY},
      {"no basic suite", [](ldw_host::Faults& f) { f.no_basic_suite = true; }, 1,
       PF_Err_BAD_CALLBACK_PARAM},
      {"sampling suite refused",
       [](ldw_host::Faults& f) { f.refuse_suites = {"PF Sampling8 Suite"}; }, 1,
       PF_Err_BAD_CALLBACK_PARAM},
  };
  const Image layer = layer_at(kDepths[0], 5, 3);
  for (const auto& c : cases) {
    Effect fx;
    setup(fx);
    fx.instance->set_popup(kBehaviour, c.behaviour);
    // The faults are set after setup, so they strike the frame and not the commands before it.
    c.set(fx.instance->faults());
    const FrameResult f = fx.instance->render_frame(layer, Depth::k8, RenderPath::kSmart);
    EXPECT_EQ(f.err, c.err) << c.what;
    // Failing doesn't excuse a leak: on these error paths the effect must still return its
    // checkouts and release its suites.
    EXPECT_TRUE(f.accounting.clean()) << c.what << ": " << f.accounting.describe();
  }
}

}  // namespace

namespace {

TEST(RenderInto, ACallersWorldOfTheRightShapeIsRenderedInPlace) {
  Effect fx;
  setup(fx);
  fx.instance->set_slider(kShiftX, 32768);
  const Image layer = layer_at(kDepths[1], 5, 3);
  const FrameResult normal = fx.instance->render_frame(layer, Depth::k16, RenderPath::kSmart);
  ASSERT_TRUE(normal.ok());
  Image into(5, 3, Depth::k16);
  // The garbage would remain visible in any pixel the render missed, and the comparison with the
  // normal frame would fail.
  into.fill_bytes(0xAB);
  ldw_host::RenderOptions options;
  options.into = &into;
  const FrameResult in_place =
      fx.instance->render_frame(layer, Depth::k16, RenderPath::kSmart, options);
  ASSERT_TRUE(in_place.ok());
  // The pixels went into the caller's image, so the result carries none of its own.
  EXPECT_TRUE(in_place.output.empty());
  EXPECT_TRUE(into.same_pixels(normal.output));
  // Another size or depth: ignored, the frame gets a world of its own.
  Image wrong(5, 3, Depth::k8);
  // Same size, other depth: a single mismatch is enough for the image to be passed over.
  options.into = &wrong;
  const FrameResult own = fx.instance->render_frame(layer, Depth::k16, RenderPath::kSmart, options);
  EXPECT_TRUE(own.output.same_pixels(normal.output));
  // Passed over means untouched: it still equals a new image.
  EXPECT_TRUE(wrong.same_pixels(Image(5, 3, Depth::k8)));
}

}  // namespace

// Positions given by hand: inside, on the last row and column (neighbours outside), far outside,
// and never sampled. The packed warp into a world of garbage gives the sampler's value at each
// position and transparent where nothing was sampled, at every depth and thread count.
TEST(Recording, PackedWarpWritesEveryPixelAsTheSamplerGivesIt) {
  struct Pos {
    bool sampled;
    PF_Fixed x, y;
  };
  // Nine entries fill a 3 x 3 output row by row. The fifth isn't sampled although its position (1,
  // 1) is inside the 5 x 3 source, so the flag and not the position must decide that the pixel is
  // transparent.
  const Pos cases[] = {{true, 65536 + 24248, 40000},
                       {true, 4 * 65536 + 30000, 65536},
                       {true, 65536, 2 * 65536 + 5},
                       {true, -50 * 65536, 7 * 65536 + 3},
                       {false, 65536, 65536},
                       {true, 2 * 65536, 65536},
                       {true, -30000, -30000},
                       {false, 0, 0},
                       {true, 3 * 65536 + 1, 65536 + 65535}};
  const int w = 3, h = 3;
  ldw::pixels::RecordedPositions rec;
  rec.width = w;
  rec.height = h;
  for (const Pos& c : cases) {
    rec.x.push_back(c.x);
    rec.y.push_back(c.y);
    rec.sampled.push_back(c.sampled ? 1 : 0);
  }
  // Packed once and used for each depth and thread count, since positions don't depend on the
  // pixel type.
  const ldw::pixels::PackedPositions packed(rec);
  for (const DepthCase& d : kDepths) {
    const Image source = layer_at(d, 5, 3);
    Image expected(w, h, d.depth);
    for (int i = 0; i < w * h; ++i) {
      // Left as the new image has it, transparent; the warp must write the same over the garbage
      // in its output.
      if (!cases[i].sampled) continue;
      ldw::pixels::dispatch(d.depth, [&](auto tag) {
        // Entry i belongs to column i % w and row i / w, so entry 5 is pixel (2, 1).
        ldw::pixels::subpixel_sample(*source.get(), cases[i].x, cases[i].y,
                                     &expected.at<typename decltype(tag)::Pixel>(i % w, i / w));
      });
    }
    // Five threads for three rows also covers having more threads than rows.
    for (int threads : {1, 2, 5}) {
      Image into(w, h, d.depth);
      into.fill_bytes(0xCD);
      ldw::pixels::warp_with_positions(*source.get(), d.depth, packed, &into, threads);
      EXPECT_TRUE(into.same_pixels(expected)) << ldw::pixels::depth_name(d.depth) << " " << threads;
      // The unpacked form must agree with the same expected image, so packing loses nothing of
      // these positions.
      EXPECT_TRUE(ldw::pixels::warp_with_positions(source, rec, threads).same_pixels(expected));
    }
  }
}

TEST(Recording, PackedWarpRefusesAnOutputOfAnotherSizeOrDepth) {
  ldw::pixels::RecordedPositions rec;
  rec.width = 2;
  rec.height = 2;
  // Four entries for a 2 x 2 output, consistent at first, so the refusals below are due to the
  // output image alone.
  rec.x.assign(4, 0);
  rec.y.assign(4, 0);
  rec.sampled.assign(4, 1);
  const ldw::pixels::PackedPositions packed(rec);
  const Image source(2, 2, Depth::k16);
  // Each differs from the packed positions or the requested depth in one respect: the first in
  // width, the second in depth.
  Image narrow(1, 2, Depth::k16), wrong_depth(2, 2, Depth::k8);
  EXPECT_THROW(ldw::pixels::warp_with_positions(*source.get(), Depth::k16, packed, &narrow),
               std::invalid_argument);
  EXPECT_THROW(ldw::pixels::warp_with_positions(*source.get(), Depth::k16, packed, &wrong_depth),
               std::invalid_argument);
  EXPECT_THROW(ldw::pixels::warp_with_positions(*source.get(), Depth::k16, packed, nullptr),
               std::invalid_argument);
  // Now sampled has three entries while x and y still have four; packing must reject arrays of
  // unequal length.
  rec.sampled.pop_back();
  EXPECT_THROW(ldw::pixels::PackedPositions{rec}, std::invalid_argument);
}
