// The shot library through its public header alone, as a Python module or a render-farm task runner
// calls it: no executable, no command line. Plates are written and outputs read with OpenImageIO
// directly; the lenses come from the shared table.
//
// Expected values: recorded positions give exactly the bits of rendering every frame through the
// effect (and of rendering each frame as a shot of its own); the identity lens gives every plate
// back exactly; STMap positions are the formulas' 16.16 positions (tests/warp/expected_position.h),
// to the bit.
#include "shot/shot.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>

#include "tests/support/test_lenses.h"
#include "tests/warp/expected_position.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

struct image {
  int width = 0, height = 0, channels = 0;
  std::vector<float> px;
  float at(int x, int y, int c) const {
    return px[(static_cast<std::size_t>(y) * width + x) * channels + c];
  }
};

image load(const std::string& path) {
  image f;
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
  if (!in) return f;
  f.width = in->spec().width;
  f.height = in->spec().height;
  f.channels = in->spec().nchannels;
  f.px.resize(static_cast<std::size_t>(f.width) * f.height * f.channels);
  EXPECT_TRUE(in->read_image(0, 0, 0, f.channels, OIIO::TypeDesc::FLOAT, f.px.data()));
  return f;
}

bool same_bits(const image& a, const image& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels &&
         std::memcmp(a.px.data(), b.px.data(), a.px.size() * sizeof(float)) == 0;
}

// An opaque float RGBA plate of odd size whose every pixel and frame differs; `extra` adds a depth
// channel that the library does not write.
void save_plate(const std::string& path, int w, int h, int frame, bool extra = false) {
  const int channels = extra ? 5 : 4;
  OIIO::ImageSpec spec(w, h, channels, OIIO::TypeDesc::FLOAT);
  spec.alpha_channel = 3;
  if (extra) spec.channelnames = {"R", "G", "B", "A", "Z"};
  std::vector<float> px(static_cast<std::size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        px[(static_cast<std::size_t>(y) * w + x) * channels + c] =
            c == 3
                ? 1.0f
                : static_cast<float>(std::fmod(0.37 * x + 0.61 * y + 0.23 * c + 0.11 * frame, 1.0));
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, spec)) << path;
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
  ASSERT_TRUE(out->close());
}

class ShotLibrary : public test_files::folder_test {
 protected:
  ShotLibrary() : folder_test("ldw_shot_") {}

  static std::unique_ptr<ldw::effect> open_effect(int threads = 0) {
    auto fx = ldw::effect::open({LDWARP_MODULE, threads});
    EXPECT_TRUE(fx) << fx.message();
    return fx ? std::move(fx.value()) : nullptr;
  }

  static ldw::settings lens_values(ldw::effect& fx, const brax::lens_settings& lens) {
    ldw::settings values = fx.new_settings();
    ldw::status set = values.set_lens(lens);
    EXPECT_TRUE(set) << set.message();
    return values;
  }

  static ldw::shot_plan plan(const std::string& in, const std::string& out,
                             const std::string& frames, bool per_frame = false,
                             const std::string& overscan = "") {
    ldw::shot_request r;
    r.input = in;
    r.output = out;
    r.frames = frames;
    r.per_frame = per_frame;
    r.overscan = overscan;
    ldw::result<ldw::shot_plan> p = ldw::plan_shot(r);
    EXPECT_TRUE(p) << p.message();
    return p.value();
  }
};

constexpr int kW = 29, kH = 19;

brax::lens_settings applying(brax::lens_settings lens) {
  lens.mode = brax::distortion_mode::apply;
  return lens;
}

TEST_F(ShotLibrary, RecordedSequenceHasThePerFrameBitsAndTheIdentityGivesThePlatesBack) {
  for (int f = 1; f <= 4; ++f)
    save_plate(path("p." + std::to_string(f) + ".exr"), kW, kH, f);
  auto fx = open_effect();
  ASSERT_TRUE(fx);

  for (const brax::lens_settings& lens :
       {test_lenses::mild(), applying(test_lenses::squeezed()), test_lenses::identity()}) {
    SCOPED_TRACE(lens.distortion);
    const ldw::settings values = lens_values(*fx, lens);
    std::vector<std::pair<int, std::string>> written;
    ldw::shot_callbacks callbacks;
    callbacks.frame_written = [&](int frame, const std::string& p) {
      written.emplace_back(frame, p);
    };
    ldw::status s =
        ldw::render_shot(*fx, values, plan(path("p.%d.exr"), path("rec.%d.exr"), "1-4"), callbacks);
    ASSERT_TRUE(s) << s.message();
    ASSERT_EQ(written.size(), 4u);
    for (int f = 1; f <= 4; ++f)
      EXPECT_EQ(written[f - 1], std::make_pair(f, path("rec." + std::to_string(f) + ".exr")));

    s = ldw::render_shot(*fx, values, plan(path("p.%d.exr"), path("each.%d.exr"), "1-4", true));
    ASSERT_TRUE(s) << s.message();
    for (int f = 1; f <= 4; ++f) {
      const std::string n = std::to_string(f);
      // The frame as a shot of its own: one image, rendered through the effect.
      s = ldw::render_shot(*fx, values, plan(path("p." + n + ".exr"), path("one.exr"), ""));
      ASSERT_TRUE(s) << s.message();
      const image rec = load(path("rec." + n + ".exr"));
      const image plate = load(path("p." + n + ".exr"));
      EXPECT_TRUE(same_bits(rec, load(path("each." + n + ".exr")))) << "frame " << f;
      EXPECT_TRUE(same_bits(rec, load(path("one.exr")))) << "frame " << f;
      const bool identity = lens.distortion == 0.0 && lens.anamorphic_squeeze == 1.0;
      EXPECT_EQ(same_bits(rec, plate), identity) << "frame " << f;
    }
  }
}

// Each filter through a shot: recorded positions replayed with the filter give the bits of every
// frame through the effect with it, and bicubic and Lanczos-3 give other pixels than bilinear.
TEST_F(ShotLibrary, RecordedSequenceWithAFilterHasThePerFrameBitsOfThatFilter) {
  for (int f = 1; f <= 3; ++f)
    save_plate(path("p." + std::to_string(f) + ".exr"), kW, kH, f);
  auto fx = open_effect();
  ASSERT_TRUE(fx);
  const ldw::settings values = lens_values(*fx, test_lenses::mild());
  const struct {
    ldw::sample_filter filter;
    const char* name;
  } filters[] = {{ldw::sample_filter::bilinear, "bilinear"},
                 {ldw::sample_filter::bicubic, "bicubic"},
                 {ldw::sample_filter::lanczos3, "lanczos3"}};
  for (const auto& f : filters) {
    for (bool per_frame : {false, true}) {
      ldw::shot_request r;
      r.input = path("p.%d.exr");
      r.output = path(std::string(f.name) + (per_frame ? ".each" : ".rec") + ".%d.exr");
      r.frames = "1-3";
      r.per_frame = per_frame;
      r.filter = f.filter;
      ldw::result<ldw::shot_plan> p = ldw::plan_shot(r);
      ASSERT_TRUE(p) << p.message();
      ldw::status s = ldw::render_shot(*fx, values, *p);
      ASSERT_TRUE(s) << s.message();
    }
    // One image in memory through the same filter gives the shot's first frame.
    const image plate = load(path("p.1.exr"));
    ldw::pixels::Image layer(kW, kH, ldw::pixels::Depth::kFloat);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        layer.at<PF_PixelFloat>(x, y) = PF_PixelFloat{plate.at(x, y, 3), plate.at(x, y, 0),
                                                      plate.at(x, y, 1), plate.at(x, y, 2)};
    ldw::result<ldw::pixels::Image> in_memory =
        ldw::render_image(*fx, values, layer, ldw::render_path::smart, f.filter);
    ASSERT_TRUE(in_memory) << in_memory.message();
    const image first = load(path(std::string(f.name) + ".rec.1.exr"));
    // The file holds colour premultiplied (OpenEXR), which the shot mixes linearly: where the
    // plate covers every neighbour that is the straight render's value bit for bit. Near the
    // plate's edge, bilinear gives the straight render times its alpha, up to rounding; the
    // filters' overshoot, clamped in alpha, weighs the two differently there.
    auto near_edge = [&](int x, int y) {
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          const int u = std::clamp(x + dx, 0, kW - 1), v = std::clamp(y + dy, 0, kH - 1);
          if (in_memory->at<PF_PixelFloat>(u, v).alpha != 1.0f) return true;
        }
      return false;
    };
    int differing = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const PF_PixelFloat p = in_memory->at<PF_PixelFloat>(x, y);
        const double a = p.alpha;
        const bool edge = near_edge(x, y);
        if (edge && f.filter != ldw::sample_filter::bilinear) continue;
        const double tolerance = edge ? 1e-5 : 0.0;
        differing += std::fabs(p.red * a - first.at(x, y, 0)) > tolerance ||
                     std::fabs(p.green * a - first.at(x, y, 1)) > tolerance ||
                     std::fabs(p.blue * a - first.at(x, y, 2)) > tolerance ||
                     p.alpha != first.at(x, y, 3);
      }
    EXPECT_EQ(differing, 0) << f.name << ": render_image against the shot";
    for (int n = 1; n <= 3; ++n) {
      const std::string frame = "." + std::to_string(n) + ".exr";
      const image rec = load(path(std::string(f.name) + ".rec" + frame));
      EXPECT_TRUE(same_bits(rec, load(path(std::string(f.name) + ".each" + frame))))
          << f.name << " frame " << n;
      if (f.filter != ldw::sample_filter::bilinear) {
        EXPECT_FALSE(same_bits(rec, load(path("bilinear.rec" + frame)))) << f.name << " " << n;
      }
    }
  }
}

// An image in memory: the identity gives it back, and the plain path (8 bits) gives the smart
// path's pixels, as the effect's two render commands must.
TEST_F(ShotLibrary, AnImageInMemoryOnBothPaths) {
  auto fx = open_effect();
  ASSERT_TRUE(fx);
  ldw::pixels::Image layer(kW, kH, ldw::pixels::Depth::k8);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      layer.at<PF_Pixel8>(x, y) = {255, static_cast<A_u_char>(7 * x), static_cast<A_u_char>(11 * y),
                                   static_cast<A_u_char>((x * 37 + y * 53) % 256)};
  const ldw::settings identity = lens_values(*fx, test_lenses::identity());
  for (ldw::render_path path : {ldw::render_path::smart, ldw::render_path::plain}) {
    ldw::result<ldw::pixels::Image> same = ldw::render_image(*fx, identity, layer, path);
    ASSERT_TRUE(same) << same.message();
    EXPECT_TRUE(same->same_pixels(layer));
  }
  const ldw::settings mild = lens_values(*fx, test_lenses::mild());
  ldw::result<ldw::pixels::Image> smart = ldw::render_image(*fx, mild, layer);
  ldw::result<ldw::pixels::Image> plain =
      ldw::render_image(*fx, mild, layer, ldw::render_path::plain);
  ASSERT_TRUE(smart && plain);
  EXPECT_TRUE(plain->same_pixels(*smart));
  EXPECT_GT(smart->max_difference(layer), 10.0) << "the lens must move pixels";

  ldw::result<ldw::pixels::Image> refused = ldw::render_image(
      *fx, mild, layer.converted(ldw::pixels::Depth::kFloat), ldw::render_path::plain);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("8 bits only"), std::string::npos) << refused.message();
}

// Pixels of every sample type and channel count, alpha varying from pixel to pixel: a recorded warp
// gives each the bytes render_pixels gives it, with and without overscan, straight or
// premultiplied, from several threads at once; and premultiplied pixels are not the straight ones.
TEST_F(ShotLibrary, ARecordedWarpGivesTheBytesOfRenderPixels) {
  auto fx = open_effect();
  ASSERT_TRUE(fx);
  const ldw::settings mild = lens_values(*fx, test_lenses::every_coefficient());
  const ldw::sample_type types[] = {ldw::sample_type::uint8, ldw::sample_type::uint16,
                                    ldw::sample_type::float32};
  const std::size_t sizes[] = {1, 2, 4};
  for (const char* overscan : {"", "3"}) {
    for (ldw::sample_filter filter : {ldw::sample_filter::bilinear, ldw::sample_filter::lanczos3}) {
      ldw::pixels_request request;
      request.overscan = overscan;
      request.filter = filter;
      ldw::result<ldw::pixels_warp> warp = ldw::record_pixels_warp(*fx, mild, request, kW, kH);
      ASSERT_TRUE(warp) << warp.message();
      ASSERT_EQ(warp->output_width(), kW + (*overscan ? 6 : 0));
      for (int t = 0; t < 3; ++t)
        for (int channels = 1; channels <= 4; ++channels)
          for (bool premultiplied : {false, true}) {
            const std::size_t n = std::size_t(kW) * kH * channels * sizes[t];
            std::vector<unsigned char> bytes(n);
            for (std::size_t i = 0; i < n; ++i)  // floats of 0..1, every other byte pattern
              bytes[i] = static_cast<unsigned char>(t == 2 && i % 4 == 3 ? 0x3e : (i * 37) % 251);
            ldw::pixel_buffer in{kW, kH, channels, types[t], bytes.data(), premultiplied};
            ldw::result<ldw::pixels_plan> plan = ldw::plan_pixels(request, in);
            ASSERT_TRUE(plan) << plan.message();
            ldw::result<ldw::rendered_pixels> rendered = ldw::render_pixels(*fx, mild, *plan, in);
            ASSERT_TRUE(rendered) << rendered.message();
            std::vector<unsigned char> warped[2];
            std::thread other([&] {
              warped[1].resize(rendered->data.size());
              EXPECT_TRUE(ldw::warp_pixels(*warp, in, warped[1].data(), 2));
            });
            warped[0].resize(rendered->data.size());
            EXPECT_TRUE(ldw::warp_pixels(*warp, in, warped[0].data(), 1));
            other.join();
            const std::string what = std::string("overscan \"") + overscan + "\", type " +
                                     std::to_string(t) + ", " + std::to_string(channels) +
                                     " channels" + (premultiplied ? ", premultiplied" : "");
            EXPECT_EQ(warped[0], rendered->data) << what;
            EXPECT_EQ(warped[1], rendered->data) << what;
            if (premultiplied && (channels == 2 || channels == 4)) {
              in.premultiplied = false;
              std::vector<unsigned char> straight(rendered->data.size());
              ASSERT_TRUE(ldw::warp_pixels(*warp, in, straight.data(), 1));
              EXPECT_NE(straight, rendered->data) << what;
            }
          }
    }
  }
  ldw::pixel_buffer wrong{kW + 1, kH, 4, ldw::sample_type::uint8, nullptr, false};
  ldw::pixels_request request;
  ldw::result<ldw::pixels_warp> warp = ldw::record_pixels_warp(*fx, mild, request, kW, kH);
  ASSERT_TRUE(warp);
  ldw::status refused = ldw::warp_pixels(*warp, wrong, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("29x19"), std::string::npos) << refused.message();
}

// The STMap's s and t are, to the bit, the formulas' 16.16 sample positions through the lens as
// the sliders hold it: s = float((x_s + 0.5) / W), t = float(1 - (y_s + 0.5) / H).
TEST_F(ShotLibrary, StmapIsTheFormulasPositions) {
  auto fx = open_effect();
  ASSERT_TRUE(fx);
  brax::lens_settings lens = applying(test_lenses::mild());
  lens.fov_min = brax::layer_point{-1.25, 0.5};
  lens.fov_max = brax::layer_point{30.75, 18.125};
  ldw::status s = ldw::write_stmap(*fx, lens_values(*fx, lens), kW, kH, path("st.exr"));
  ASSERT_TRUE(s) << s.message();
  const image st = load(path("st.exr"));
  ASSERT_EQ(st.width, kW);
  const warp_test::view v = {kH, -1.25f, 0.5f, 30.75f, 18.125f};
  const warp_test::lens on_sliders = test_lenses::on_sliders(lens);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      PF_Fixed fx_raw = 0, fy_raw = 0;
      warp_test::apply_position(v, &on_sliders, x, y, fx_raw, fy_raw);
      ASSERT_EQ(st.at(x, y, 0), static_cast<float>((fx_raw / 65536.0 + 0.5) / kW)) << x << "," << y;
      ASSERT_EQ(st.at(x, y, 1), static_cast<float>(1.0 - (fy_raw / 65536.0 + 0.5) / kH))
          << x << "," << y;
    }
}

TEST_F(ShotLibrary, CancellingStopsBeforeAFrameAndKeepsTheFramesWritten) {
  for (int f = 1; f <= 4; ++f)
    save_plate(path("p." + std::to_string(f) + ".exr"), kW, kH, f);
  auto fx = open_effect();
  ASSERT_TRUE(fx);
  int asked = 0;
  ldw::shot_callbacks callbacks;
  callbacks.cancel = [&] { return ++asked == 3; };
  ldw::status s = ldw::render_shot(*fx, lens_values(*fx, test_lenses::mild()),
                                   plan(path("p.%d.exr"), path("o.%d.exr"), "1-4"), callbacks);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.message(), "frame 3: cancelled");
  EXPECT_EQ(s.kind(), ldw::error_kind::cancelled);
  EXPECT_EQ(files(), (std::vector<std::string>{"o.1.exr", "o.2.exr", "p.1.exr", "p.2.exr",
                                               "p.3.exr", "p.4.exr"}))
      << "frames 1 and 2 complete, nothing of 3 or 4, no temporary file";
  EXPECT_EQ(load(path("o.2.exr")).width, kW);
}

TEST_F(ShotLibrary, ErrorsAreValuesThatNameTheFrame) {
  save_plate(path("p.1.exr"), kW, kH, 1, /*extra=*/true);
  save_plate(path("p.2.exr"), kW, kH, 2, /*extra=*/true);
  std::FILE* broken = std::fopen(path("p.3.exr").c_str(), "w");
  ASSERT_NE(broken, nullptr);
  std::fputs("not an image", broken);
  std::fclose(broken);
  auto fx = open_effect();
  ASSERT_TRUE(fx);
  std::vector<std::string> warnings;
  ldw::shot_callbacks callbacks;
  callbacks.warning = [&](const std::string& w) { warnings.push_back(w); };
  ldw::status s = ldw::render_shot(*fx, fx->new_settings(),
                                   plan(path("p.%d.exr"), path("o.%d.exr"), "1-3"), callbacks);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.message().rfind("frame 3: cannot read", 0), 0u) << s.message();
  // The reader's error, passed on with the frame's number in front.
  EXPECT_EQ(s.kind(), ldw::error_kind::damaged) << ldw::kind_name(s.kind());
  EXPECT_EQ(s.path(), path("p.3.exr"));
  EXPECT_TRUE(warnings.empty()) << "Z is written like every other channel";

  struct plan_case {
    const char* in;
    const char* out;
    const char* frames;
    const char* overscan;
    const char* message;
  };
  for (const plan_case& c : {
           plan_case{"p.%d.exr", "o.exr", "1", "", "frame field"},
           plan_case{"p.exr", "o.exr", "1", "", "--frames"},
           plan_case{"p.%d.exr", "o.%d.exr", "", "", "--frames"},
           plan_case{"p.%d.exr", "o.%d.exr", "3-1", "", "ends before it starts"},
           plan_case{"p.exr", "o.exr", "", "lots", "--overscan"},
       }) {
    ldw::shot_request r;
    r.input = c.in;
    r.output = c.out;
    r.frames = c.frames;
    r.overscan = c.overscan;
    ldw::result<ldw::shot_plan> p = ldw::plan_shot(r);
    ASSERT_FALSE(p) << c.in << " " << c.frames;
    EXPECT_NE(p.message().find(c.message), std::string::npos) << p.message();
    EXPECT_EQ(p.kind(), ldw::error_kind::invalid_argument) << p.message();
  }

  ldw::result<std::unique_ptr<ldw::effect>> none = ldw::effect::open({path("none.so"), 0});
  ASSERT_FALSE(none);
  EXPECT_NE(none.message().find("none.so"), std::string::npos) << none.message();
  EXPECT_EQ(none.kind(), ldw::error_kind::not_found) << ldw::kind_name(none.kind());
  EXPECT_EQ(none.errno_value(), ENOENT);
  EXPECT_EQ(none.path(), path("none.so"));

  ldw::settings values = fx->new_settings();
  brax::lens_settings too_long;
  too_long.focal_length_mm = 5000;
  ldw::status refused = values.set_lens(too_long);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.kind(), ldw::error_kind::invalid_argument);
  EXPECT_NE(refused.message().find("\"Focal Length mm\""), std::string::npos) << refused.message();
  EXPECT_NE(refused.message().find("0 .. 1000"), std::string::npos) << refused.message();
  EXPECT_TRUE(values.values().empty()) << "a refused lens changes nothing";
}

TEST_F(ShotLibrary, SettingsRoundToTheSlidersAndReadBackAsLensSettings) {
  auto fx = open_effect();
  ASSERT_TRUE(fx);
  ldw::settings values = fx->new_settings();
  // Nothing set: the defaults the effect registers (33 mm, 205783 / 65536 cm, ...).
  const brax::lens_settings defaults = values.lens();
  EXPECT_EQ(defaults.focal_length_mm, 33.0);
  EXPECT_EQ(defaults.filmback_width_cm, 205783 / 65536.0);
  EXPECT_EQ(defaults.anamorphic_squeeze, 1.0);
  EXPECT_EQ(defaults.mode, brax::distortion_mode::remove);
  EXPECT_FALSE(defaults.fov_min.has_value());

  brax::lens_settings lens = applying(test_lenses::every_coefficient());
  lens.fov_max = brax::layer_point{1920.3, 1080};
  ASSERT_TRUE(values.set_lens(lens));
  ASSERT_TRUE(values.assign("Curvature Y=0.25"));
  const brax::lens_settings back = values.lens();
  // 3.6 * 65536 = 235929.6 -> 235930; 0.05 * 65536 = 3276.8 -> 3277; 1920.3 * 65536 = 125848780.8.
  EXPECT_EQ(back.filmback_width_cm, 235930 / 65536.0);
  EXPECT_EQ(back.lens_center_offset_x_cm, 3277 / 65536.0);
  EXPECT_EQ(back.lens_center_offset_y_cm, -1966 / 65536.0);  // -1966.08
  EXPECT_EQ(back.curvature_y, 0.25) << "the later assignment wins";
  EXPECT_EQ(back.mode, brax::distortion_mode::apply);
  EXPECT_FALSE(back.fov_min.has_value());
  ASSERT_TRUE(back.fov_max.has_value());
  EXPECT_EQ(back.fov_max->x, 125848781 / 65536.0);
  EXPECT_EQ(back.fov_max->y, 1080.0);
}

// One effect renders shot after shot: a shot with overscan and its own field of view leaves
// nothing behind for the next, which equals the same shot on a fresh effect.
TEST_F(ShotLibrary, AnEffectKeepsNothingFromOneShotToTheNext) {
  save_plate(path("p.exr"), kW, kH, 1);
  auto reused = open_effect();
  auto fresh = open_effect();
  ASSERT_TRUE(reused && fresh);
  brax::lens_settings first = test_lenses::squeezed();
  first.fov_min = brax::layer_point{2, 3};
  first.fov_max = brax::layer_point{20, 15};
  ASSERT_TRUE(ldw::render_shot(*reused, lens_values(*reused, first),
                               plan(path("p.exr"), path("over.exr"), "", false, "5")));
  ASSERT_TRUE(ldw::render_shot(*reused, lens_values(*reused, test_lenses::mild()),
                               plan(path("p.exr"), path("second.exr"), "")));
  ASSERT_TRUE(ldw::render_shot(*fresh, lens_values(*fresh, test_lenses::mild()),
                               plan(path("p.exr"), path("fresh.exr"), "")));
  EXPECT_EQ(load(path("over.exr")).width, kW + 10);
  EXPECT_TRUE(same_bits(load(path("second.exr")), load(path("fresh.exr"))));
}

// Two effects render two shots on two threads at once; each gives what it gives alone.
TEST_F(ShotLibrary, TwoShotsAtOnceInOneProcess) {
  for (int f = 1; f <= 3; ++f)
    save_plate(path("p." + std::to_string(f) + ".exr"), kW, kH, f);
  const brax::lens_settings lenses[2] = {test_lenses::mild(), applying(test_lenses::squeezed())};
  for (int k = 0; k < 2; ++k) {
    auto fx = open_effect(1);
    ASSERT_TRUE(fx);
    ASSERT_TRUE(ldw::render_shot(
        *fx, lens_values(*fx, lenses[k]),
        plan(path("p.%d.exr"), path("alone" + std::to_string(k) + ".%d.exr"), "1-3")));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k)
    threads.emplace_back([&, k] {
      auto fx = ldw::effect::open({LDWARP_MODULE, 2});
      if (!fx) {
        ++failures;
        return;
      }
      ldw::settings values = (*fx)->new_settings();
      if (!values.set_lens(lenses[k]) ||
          !ldw::render_shot(
              **fx, values,
              plan(path("p.%d.exr"), path("both" + std::to_string(k) + ".%d.exr"), "1-3")))
        ++failures;
    });
  for (std::thread& t : threads)
    t.join();
  ASSERT_EQ(failures.load(), 0);
  for (int k = 0; k < 2; ++k)
    for (int f = 1; f <= 3; ++f) {
      const std::string suffix = std::to_string(k) + "." + std::to_string(f) + ".exr";
      EXPECT_TRUE(same_bits(load(path("alone" + suffix)), load(path("both" + suffix))))
          << "lens " << k << ", frame " << f;
    }
}

// A large first frame is encoded long after the small frames behind it: with several writers the
// small ones finish first, yet every frame is reported in frame order, complete when reported.
// Under a bound on threads the same shot runs one frame at a time.
TEST_F(ShotLibrary, FramesWrittenSideBySideAreReportedInOrderAndTheStatsAddUp) {
  constexpr int kBigW = 900, kBigH = 600, kFrames = 8;
  save_plate(path("p.1.exr"), kBigW, kBigH, 1);
  for (int f = 2; f <= kFrames; ++f)
    save_plate(path("p." + std::to_string(f) + ".exr"), kW, kH, f);
  struct run_case {
    int threads;
    bool side_by_side;
  };
  for (const run_case c : {run_case{0, true}, run_case{1, false}}) {
    SCOPED_TRACE("threads " + std::to_string(c.threads));
    auto fx = open_effect(c.threads);
    ASSERT_TRUE(fx);
    const std::string out = "o" + std::to_string(c.threads) + ".";
    std::vector<int> reported;
    ldw::shot_stats stats;
    ldw::shot_callbacks callbacks;
    callbacks.stats = &stats;
    callbacks.frame_written = [&](int frame, const std::string& file) {
      reported.push_back(frame);
      EXPECT_EQ(file, path(out + std::to_string(frame) + ".exr"));
      EXPECT_EQ(load(file).width, frame == 1 ? kBigW : kW) << "frame " << frame << " complete";
    };
    ldw::status s =
        ldw::render_shot(*fx, lens_values(*fx, test_lenses::mild()),
                         plan(path("p.%d.exr"), path(out + "%d.exr"), "1-8"), callbacks);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(reported, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));

    EXPECT_EQ(stats.frames, kFrames);
    EXPECT_EQ(stats.written, kFrames);
    // Positions are recorded on the first frame and again on the first small one; the other six
    // replay them.
    EXPECT_EQ(stats.rendered, 2);
    EXPECT_EQ(stats.replayed, 6);
    for (double t : {stats.read_seconds, stats.render_seconds, stats.replay_seconds,
                     stats.write_seconds, stats.waiting_seconds})
      EXPECT_GE(t, 0.0);
    EXPECT_GT(stats.render_seconds, 0.0);
    EXPECT_GT(stats.wall_seconds, 0.0);
    EXPECT_GT(stats.cpu_seconds, 0.0);
    // The large frame's layer: float RGBA, 16 bytes a pixel, no border.
    EXPECT_EQ(stats.frame_bytes, std::size_t(kBigW) * kBigH * 16);
    EXPECT_GE(stats.output_bytes, std::size_t(kBigW) * kBigH * 16);
    EXPECT_GE(stats.peak_image_bytes, stats.frame_bytes + stats.output_bytes);
    EXPECT_LE(stats.peak_image_bytes,
              std::size_t(stats.reads_ahead + 1) * stats.frame_bytes +
                  std::size_t(stats.writes_behind + 2) * stats.output_bytes);
    if (c.side_by_side) {
      EXPECT_GT(stats.writes_behind, 1) << "more than one writer";
      EXPECT_GT(stats.reads_ahead, 1);
      EXPECT_GT(stats.frames_in_flight, 2);
      EXPECT_LE(stats.frames_in_flight,
                stats.reads_ahead + 1 + stats.writes_behind + stats.landing_behind);
    } else {
      EXPECT_EQ(stats.reads_ahead, 0);
      EXPECT_EQ(stats.writes_behind, 0);
      EXPECT_EQ(stats.landing_behind, 0);
      EXPECT_EQ(stats.frames_in_flight, 1);
    }
  }
  // Both runs give the same bits.
  for (int f = 1; f <= kFrames; ++f)
    EXPECT_TRUE(same_bits(load(path("o0." + std::to_string(f) + ".exr")),
                          load(path("o1." + std::to_string(f) + ".exr"))))
        << "frame " << f;
}

// Frame 3's output cannot be written (a folder has its name) while the frames after it are being
// encoded behind a slow first frame: the shot fails with frame 3's error, frames 1 and 2 are
// reported and complete, and nothing of frames 3 to 6 is left, temporaries included.
TEST_F(ShotLibrary, AFailedWriteStopsTheShotAndNoLaterFrameIsWritten) {
  // One large frame among small ones, slow to encode: frame 1 of p (every later frame is in flight
  // when it is done), frame 2 of q (frame 1 has failed while it is still in flight). In r, 24
  // frames, frame 9 is the slow one: the frames after it are encoded while it is, and wait for
  // their turn to land, more of them than are encoded at once.
  for (int f = 1; f <= 24; ++f) {
    if (f <= 6) {
      save_plate(path("p." + std::to_string(f) + ".exr"), f == 1 ? 900 : kW, f == 1 ? 600 : kH, f);
      save_plate(path("q." + std::to_string(f) + ".exr"), f == 2 ? 900 : kW, f == 2 ? 600 : kH, f);
    }
    save_plate(path("r." + std::to_string(f) + ".exr"), f == 9 ? 900 : kW, f == 9 ? 600 : kH, f);
  }
  // A frame's name is a folder (frame 3; frame 12 in r); or no frame has a folder to go to, so
  // that every write fails and the first frame's error must win over those of the frames in flight
  // after it.
  struct fail_case {
    int threads;
    const char* plates;
    const char* folder;
    int failing;
    int frames;
  };
  for (const fail_case c :
       {fail_case{0, "p", "a", 3, 6}, fail_case{1, "p", "b", 3, 6}, fail_case{0, "q", "none", 1, 6},
        fail_case{0, "p", "none", 1, 6}, fail_case{1, "q", "none", 1, 6},
        fail_case{0, "r", "c", 12, 24}, fail_case{0, "r", "none", 1, 24}}) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", plates " + c.plates + ", folder " +
                 c.folder);
    const std::string out = std::string(c.folder) + "/o.";
    const std::string failed = path(out + std::to_string(c.failing) + ".exr");
    std::string message = "frame " + std::to_string(c.failing) + ": cannot write \"" + failed;
    const bool a_folder = c.failing > 1;
    if (a_folder) {
      fs::create_directories(failed);
      message += "\": it is a folder";
    } else {
      message += "\": folder \"" + path("none") + "\" does not exist";
    }
    auto fx = open_effect(c.threads);
    ASSERT_TRUE(fx);
    std::vector<int> reported;
    ldw::shot_stats stats;
    ldw::shot_callbacks callbacks;
    callbacks.stats = &stats;
    callbacks.frame_written = [&](int frame, const std::string&) { reported.push_back(frame); };
    ldw::status s = ldw::render_shot(*fx, lens_values(*fx, test_lenses::mild()),
                                     plan(path(std::string(c.plates) + ".%d.exr"),
                                          path(out + "%d.exr"), "1-" + std::to_string(c.frames)),
                                     callbacks);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.message(), message);
    // The writer's error, from its thread through the shot: of the file system, about the file.
    EXPECT_EQ(s.kind(), a_folder ? ldw::error_kind::is_a_directory : ldw::error_kind::not_found)
        << ldw::kind_name(s.kind());
    EXPECT_EQ(s.errno_value(), a_folder ? EISDIR : ENOENT);
    EXPECT_EQ(s.path(), failed);
    std::vector<int> before_it;
    for (int f = 1; f < c.failing; ++f)
      before_it.push_back(f);
    EXPECT_EQ(reported, before_it);
    EXPECT_EQ(stats.frames, c.frames);
    EXPECT_EQ(stats.written, int(before_it.size()));
    EXPECT_GE(stats.wall_seconds, 0.0);
    if (a_folder) {
      std::vector<std::string> left, expected;
      for (const auto& e : fs::directory_iterator(path(c.folder)))
        left.push_back(e.path().filename().string());
      for (int f = 1; f <= c.failing; ++f)
        expected.push_back("o." + std::to_string(f) + ".exr");
      std::sort(left.begin(), left.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(left, expected) << "no later frame is written, and no temporary is left";
      EXPECT_EQ(load(path(out + std::to_string(c.failing - 1) + ".exr")).width, kW);
    }
  }

  // A shot that fails before its first frame still fills the stats in.
  auto fx = open_effect();
  ASSERT_TRUE(fx);
  ldw::shot_stats stats;
  stats.written = 99;
  ldw::shot_callbacks callbacks;
  callbacks.stats = &stats;
  ldw::status s = ldw::render_shot(*fx, fx->new_settings(),
                                   plan(path("p.%d.exr"), path("m.%d.exr"), "5-7"), callbacks);
  ASSERT_FALSE(s);
  EXPECT_EQ(stats.frames, 3);
  EXPECT_EQ(stats.written, 0);
  EXPECT_EQ(stats.rendered + stats.replayed, 0);
}

}  // namespace
