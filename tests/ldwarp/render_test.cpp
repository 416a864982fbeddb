// ldwarp's commands that drive the effect, run as a user runs them.
//
// Tolerance policy. With the model at its defaults the lens is the identity: every sample lands on
// a pixel centre, where the host's sampler returns that pixel exactly, so a render gives its input
// back bit for bit at 8 bits and in float, and within 1 (of 65535) for 16-bit files, whose 65536
// levels pass through the host's 32769. Where the tool is compared with an independent resampler
// (oiiotool's bilinear st_warp fed our STMap), the two interpolate the same positions in different
// arithmetic: float renders then agree within 1e-4 wherever the render is fully covered. STMap
// positions are compared with the model's own mapping within the 16.16 rounding of a position
// (half of 1/65536 pixel) plus the float storage of s and t.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDeepFrameBuffer.h>
#include <OpenEXR/ImfDeepScanLineOutputPart.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenImageIO/half.h>
#include <OpenImageIO/imageio.h>
#include <nlohmann/json.hpp>

#include "base/version.h"
#include "tool_fixture.h"

namespace {

using ldw_test::expect_one_error_line;
using ldw_test::run_result;

struct image_file {
  OIIO::ImageSpec spec;
  std::vector<float> px;  // as stored, no alpha conversion, integer types scaled to 0..1
  float at(int x, int y, int c) const {
    return px[(static_cast<std::size_t>(y) * spec.width + x) * spec.nchannels + c];
  }
};

image_file load(const std::string& path) {
  image_file f;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
  if (!in) return f;
  f.spec = in->spec();
  f.px.resize(f.spec.image_pixels() * f.spec.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, f.spec.nchannels, OIIO::TypeDesc::FLOAT, f.px.data()));
  return f;
}

// Writes a fixture with OIIO directly. Values are given as fractions of white.
void save(const std::string& path, OIIO::ImageSpec spec, const std::vector<float>& px) {
  if (spec.alpha_channel >= 0) spec.attribute("oiio:UnassociatedAlpha", 1);
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << OIIO::geterror();
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

OIIO::ImageSpec spec_of(int w, int h, int channels, OIIO::TypeDesc type) {
  OIIO::ImageSpec spec(w, h, channels, type);
  if (channels == 4) spec.alpha_channel = 3;
  return spec;
}

// A plate of odd size whose every channel varies, quantized to `levels` (255 or 65535; 0 for
// float), alpha included when there are 4 channels. With `premultiplied`, colour <= alpha.
std::vector<float> pattern(int w, int h, int channels, int levels, bool premultiplied,
                           int seed = 0) {
  std::vector<float> px(static_cast<std::size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        double v = std::fmod(0.37 * x + 0.61 * y + 0.23 * c + 0.11 * seed, 1.0);
        if (levels) v = std::round(v * levels) / levels;
        px[(static_cast<std::size_t>(y) * w + x) * channels + c] = static_cast<float>(v);
      }
  if (premultiplied && channels == 4)
    for (std::size_t i = 0; i < px.size(); i += 4)
      for (int c = 0; c < 3; ++c)
        px[i + c] = px[i + c] * px[i + 3];
  return px;
}

double max_difference(const image_file& a, const image_file& b) {
  if (a.spec.width != b.spec.width || a.spec.height != b.spec.height ||
      a.spec.nchannels != b.spec.nchannels)
    return INFINITY;
  double d = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i)
    d = std::max(d, std::fabs(double(a.px[i]) - double(b.px[i])));
  return d;
}

class Render : public ldw_test::ToolTest {};

TEST_F(Render, IdentityLensGivesThePlateBackAtEveryDepthAndOnBothPaths) {
  const int w = 33, h = 21;  // odd, so the centre is a pixel
  save(path("rgba8.png"), spec_of(w, h, 4, OIIO::TypeDesc::UINT8), pattern(w, h, 4, 255, false));
  save(path("rgb8.png"), spec_of(w, h, 3, OIIO::TypeDesc::UINT8), pattern(w, h, 3, 255, false));
  save(path("rgba16.tif"), spec_of(w, h, 4, OIIO::TypeDesc::UINT16),
       pattern(w, h, 4, 65535, false));
  save(path("rgb16.png"), spec_of(w, h, 3, OIIO::TypeDesc::UINT16),
       pattern(w, h, 3, 65535, false, 5));
  save(path("rgbah.exr"), spec_of(w, h, 4, OIIO::TypeDesc::HALF), pattern(w, h, 4, 0, true));
  std::vector<float> bright = pattern(w, h, 3, 0, false);
  for (float& v : bright)
    v = v * 4 - 1;  // below black and beyond white
  save(path("rgbf.exr"), spec_of(w, h, 3, OIIO::TypeDesc::FLOAT), bright);

  struct identity_case {
    const char* input;
    const char* options;
    const char* output;
    double tolerance;  // fraction of white
  };
  const identity_case cases[] = {
      {"rgba8.png", "", "out.png", 0},
      {"rgba8.png", "--path plain", "out.png", 0},
      {"rgba8.png", "--depth 16", "out.png", 0},
      {"rgba8.png", "--depth float --threads 3", "out.png", 0},
      {"rgb8.png", "", "out.png", 0},
      {"rgb8.png", "--path plain", "out.png", 0},
      // 16-bit files render in float by default and come back value for value; the host's own
      // 16 bits (0..32768) hold every other file value only, the rest move by one.
      {"rgba16.tif", "", "out.tif", 0},
      {"rgba16.tif", "--depth float", "out.tif", 0},
      {"rgba16.tif", "--depth 16", "out.tif", 1.0 / 65535},
      {"rgb16.png", "", "out.png", 0},
      {"rgb16.png", "--depth 16", "out.png", 1.0 / 65535},
      {"rgbah.exr", "", "out.exr", 0},
      {"rgbf.exr", "", "out.exr", 0},
      {"rgbf.exr", "--threads 1", "out.exr", 0},
      // Every filter gives the pixel itself at the identity's integer positions.
      {"rgba8.png", "--filter bicubic", "out.png", 0},
      {"rgba8.png", "--filter lanczos3 --path plain", "out.png", 0},
      {"rgba16.tif", "--filter bicubic", "out.tif", 1.0 / 65535},
      {"rgbf.exr", "--filter lanczos3", "out.exr", 0},
  };
  for (const identity_case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.options);
    run_result r = run(std::string("render ") + c.input + " " + c.output + " " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    image_file in = load(path(c.input));
    image_file out = load(path(c.output));
    EXPECT_EQ(out.spec.format, in.spec.format);
    EXPECT_EQ(out.spec.nchannels, in.spec.nchannels);
    EXPECT_LE(max_difference(in, out), c.tolerance + 1e-9);
    std::string tag = out.spec.get_string_attribute("Software");
    EXPECT_EQ(tag.rfind("ldwarp ", 0), 0u) << tag;
  }
}

// A file's stored values and how it says its alpha is stored, written and read with the image
// library directly: no conversion either way.
struct stored_file {
  std::vector<float> px;  // integer types scaled to 0..1, which keeps every level apart
  int unassociated = 0;   // the reader's oiio:UnassociatedAlpha
  int bits = 0;           // oiio:BitsPerSample
  OIIO::TypeDesc format;
};

stored_file read_stored(const std::string& path) {
  const image_file f = load(path);
  return {f.px, f.spec.get_int_attribute("oiio:UnassociatedAlpha", 0),
          f.spec.get_int_attribute("oiio:BitsPerSample", 0), f.spec.format};
}

void save_stored(const std::string& path, OIIO::ImageSpec spec, const std::vector<float>& px,
                 bool unassociated) {
  if (unassociated) spec.attribute("oiio:UnassociatedAlpha", 1);
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << OIIO::geterror();
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

// RGBA pixels of every kind alpha meets: opaque, half-covered, transparent with colour of its own
// (emission), colour above its alpha; quantized to `levels` (0: float, then beyond white too).
std::vector<float> alpha_pattern(int w, int h, int levels) {
  std::vector<float> px = pattern(w, h, 4, levels, false, 3);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    const std::size_t pixel = i / 4;
    if (pixel % 5 == 0) px[i + 3] = 0.0f;
    if (pixel % 7 == 0) px[i + 3] = 1.0f;
    if (levels == 0 && pixel % 3 == 0) px[i] = 2.0f;
  }
  return px;
}

// Through an identity lens every format with alpha gives back every stored value and says its
// alpha is stored as the input said: premultiplied colour under alpha 0 keeps its colour, DPX is
// not divided on the way out, an associated TIFF stays associated.
TEST_F(Render, IdentityLensKeepsEveryStoredValueAndTheAlphaConvention) {
  const int w = 17, h = 9;
  struct stored_case {
    const char* file;
    OIIO::TypeDesc type;
    int bits;  // oiio:BitsPerSample to write, 0 for the type's own
    int levels;
    bool unassociated;
    const char* options;
  };
  const stored_case cases[] = {
      {"emission.exr", OIIO::TypeDesc::HALF, 0, 0, false, ""},
      {"emission_f.exr", OIIO::TypeDesc::FLOAT, 0, 0, false, "--filter lanczos3"},
      {"emission8.exr", OIIO::TypeDesc::HALF, 0, 0, false, "--depth 8"},
      {"rgba10.dpx", OIIO::TypeDesc::UINT16, 10, 1023, false, ""},
      {"rgba16.dpx", OIIO::TypeDesc::UINT16, 16, 65535, false, ""},
      {"assoc8.tif", OIIO::TypeDesc::UINT8, 0, 255, false, ""},
      {"assoc16.tif", OIIO::TypeDesc::UINT16, 0, 65535, false, ""},
      {"assoc8p.tif", OIIO::TypeDesc::UINT8, 0, 255, false, "--path plain"},
      {"unassoc8.tif", OIIO::TypeDesc::UINT8, 0, 255, true, ""},
      {"unassoc16.tif", OIIO::TypeDesc::UINT16, 0, 65535, true, ""},
      {"rgba8.png", OIIO::TypeDesc::UINT8, 0, 255, true, ""},
      {"rgba16.png", OIIO::TypeDesc::UINT16, 0, 65535, true, ""},
  };
  for (const stored_case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.options);
    OIIO::ImageSpec spec = spec_of(w, h, 4, c.type);
    if (c.bits) spec.attribute("oiio:BitsPerSample", c.bits);
    std::vector<float> px = alpha_pattern(w, h, c.levels);
    if (std::string(c.options) == "--depth 8")
      for (float& v : px)
        v = std::round(std::min(std::max(v, 0.0f), 1.0f) * 255.0f) / 255.0f;
    save_stored(path(c.file), spec, px, c.unassociated);
    const stored_file in = read_stored(path(c.file));
    const std::string out_name = std::string("out_") + c.file;
    run_result r = run(std::string("render -q ") + c.file + " " + out_name + " " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    const stored_file out = read_stored(path(out_name));
    EXPECT_EQ(out.px, in.px);
    EXPECT_EQ(out.unassociated, in.unassociated);
    EXPECT_EQ(out.bits, in.bits);
    EXPECT_EQ(out.format, in.format);
  }
}

// A plate of pure emission (alpha 0 everywhere, colour beyond white) warped by a real lens keeps
// its colour wherever the plate covers a pixel: premultiplied colour is mixed as stored, never
// weighed by an alpha of 0.
TEST_F(Render, AWarpedEmissionPlateKeepsItsColourInside) {
  const int w = 41, h = 27;
  std::vector<float> px;
  for (int i = 0; i < w * h; ++i)
    for (float v : {2.0f, 1.0f, 0.25f, 0.0f})
      px.push_back(v);
  save_stored(path("glow.exr"), spec_of(w, h, 4, OIIO::TypeDesc::FLOAT), px, false);
  for (const char* filter : {"bilinear", "bicubic"}) {
    SCOPED_TRACE(filter);
    run_result r =
        run(std::string("render -q glow.exr out.exr --param Distortion=0.2 --filter ") + filter);
    ASSERT_EQ(r.status, 0) << r.err;
    const image_file out = load(path("out.exr"));
    int inside = 0;
    for (int y = h / 4; y < h - h / 4; ++y)
      for (int x = w / 4; x < w - w / 4; ++x, ++inside) {
        EXPECT_NEAR(out.at(x, y, 0), 2.0f, 1e-6) << x << "," << y;
        EXPECT_NEAR(out.at(x, y, 1), 1.0f, 1e-6) << x << "," << y;
        EXPECT_NEAR(out.at(x, y, 2), 0.25f, 1e-6) << x << "," << y;
        EXPECT_EQ(out.at(x, y, 3), 0.0f);
      }
    EXPECT_GT(inside, 0);
  }
}

// A plate without alpha is over black where the warp covers a pixel only in part: its edge
// pixels are those of the same plate with an opaque alpha, rendered and composited over black,
// as a compositing package's STMap gives them; inside, the plate's colour as it is.
TEST_F(Render, APlateWithoutAlphaIsOverBlackAtItsEdge) {
  const int w = 37, h = 23;
  std::vector<float> rgb, rgba;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float c[3] = {std::round(255.0f * (0.6f + 0.01f * float(x % 20))) / 255.0f,
                          std::round(255.0f * (0.9f - 0.02f * float(y % 10))) / 255.0f,
                          200.0f / 255.0f};
      rgb.insert(rgb.end(), c, c + 3);
      rgba.insert(rgba.end(), c, c + 3);
      rgba.push_back(1.0f);
    }
  for (const char* type : {"uint8", "float"}) {
    SCOPED_TRACE(type);
    const bool eight = std::string(type) == "uint8";
    const OIIO::TypeDesc t = eight ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT;
    const char* ext = eight ? ".png" : ".exr";
    save_stored(path(std::string("rgb") + ext), spec_of(w, h, 3, t), rgb, false);
    save_stored(path(std::string("rgba") + ext), spec_of(w, h, 4, t), rgba, eight);
    const std::string lens =
        " -q --param Distortion=0.2 --param 'Distortion Mode=Apply Distortion'";
    ASSERT_EQ(run(std::string("render rgb") + ext + " out_rgb" + ext + lens).status, 0);
    ASSERT_EQ(run(std::string("render rgba") + ext + " out_rgba" + ext + lens).status, 0);
    const image_file a = load(path(std::string("out_rgb") + ext));
    const image_file b = load(path(std::string("out_rgba") + ext));
    ASSERT_EQ(a.spec.nchannels, 3);
    int partial = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float alpha = b.at(x, y, 3);
        partial += alpha > 0.0f && alpha < 1.0f;
        for (int c = 0; c < 3; ++c) {
          // The RGBA PNG stores straight colour: over black it is colour times alpha; an OpenEXR
          // stores it so.
          const float over =
              eight ? std::round(b.at(x, y, c) * alpha * 255.0f) / 255.0f : b.at(x, y, c);
          EXPECT_NEAR(a.at(x, y, c), over, eight ? 1e-6 : 1e-7) << x << "," << y << " " << c;
        }
      }
    EXPECT_GT(partial, 10) << "the lens must leave pixels in part covered";
  }
}

TEST_F(Render, OutputDataTypeOnRequest) {
  save(path("in.png"), spec_of(5, 3, 4, OIIO::TypeDesc::UINT8), pattern(5, 3, 4, 255, false));
  run_result r = run("render in.png out.tif -d uint16");
  ASSERT_EQ(r.status, 0) << r.err;
  image_file in = load(path("in.png"));
  image_file out = load(path("out.tif"));
  EXPECT_EQ(out.spec.format, OIIO::TypeDesc::UINT16);
  // 8-bit v becomes round(v / 255 * 65535) = 257 v: the same fraction of white.
  EXPECT_LE(max_difference(in, out), 1e-7);
}

TEST_F(Render, StmapThroughOiiotoolReproducesTheRender) {
#ifndef OIIOTOOL_EXE
  GTEST_SKIP() << "oiiotool not found";
#else
  const int w = 61, h = 41;
  std::vector<float> plate(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &plate[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = 0.5f + 0.5f * std::sin(0.3f * x);
      p[1] = 0.5f + 0.5f * std::cos(0.2f * y);
      p[2] = ((x / 8 + y / 8) % 2) ? 0.9f : 0.1f;
      p[3] = 1.0f;
    }
  save(path("plate.exr"), spec_of(w, h, 4, OIIO::TypeDesc::FLOAT), plate);
  for (const char* mode : {"Remove Distortion", "Apply Distortion"}) {
    SCOPED_TRACE(mode);
    std::string params = std::string(
                             " --param Distortion=0.2 --param 'Curvature Y=0.05' "
                             "--param 'Distortion Mode=") +
                         mode + "'";
    ASSERT_EQ(run("render plate.exr render.exr" + params).status, 0);
    ASSERT_EQ(
        run("stmap st.exr --size " + std::to_string(w) + "x" + std::to_string(h) + params).status,
        0);
    std::string cmd = std::string("cd '") + path("") + "' && '" + OIIOTOOL_EXE +
                      "' plate.exr st.exr --st_warp:filter=triangle:flip_t=1 -d float -o ref.exr";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    image_file ours = load(path("render.exr"));
    image_file ref = load(path("ref.exr"));
    ASSERT_EQ(ours.spec.width, ref.spec.width);
    int compared = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (ours.at(x, y, 3) != 1.0f) continue;  // partly outside the plate: edges differ
        ++compared;
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(ours.at(x, y, c), ref.at(x, y, c), 1e-4) << x << "," << y << " ch " << c;
      }
    EXPECT_GT(compared, w * h / 2);
  }
#endif
}

TEST_F(Render, StmapHoldsTheModelsMappingThroughTheFieldOfView) {
  // Dyadic coefficients, so that the effect's 16.16 sliders hand the model exactly these values.
  const std::string lens = "Distortion=0.125 --set 'Curvature X=-0.0625'";
  const int w = 40, h = 30;
  struct direction_case {
    const char* mode;
    const char* map_flag;
  };
  for (const direction_case& d : {direction_case{"Apply Distortion", ""},
                                  direction_case{"Remove Distortion", " --inverse"}}) {
    SCOPED_TRACE(d.mode);
    run_result st =
        run("stmap st.exr --size 40x30 --param Distortion=0.125 --param "
            "'Curvature X=-0.0625' --param 'Distortion Mode=" +
            std::string(d.mode) + "'");
    ASSERT_EQ(st.status, 0) << st.err;
    image_file map = load(path("st.exr"));
    ASSERT_EQ(map.spec.format, OIIO::TypeDesc::FLOAT);
    // The unit point of pixel (x, y) with the rectangle at (0, 0)-(W, H): ((x + 0.5) / W,
    // (y - 0.5) / H). The model maps it to (u', v'); the sample position is then
    // (W u' - 0.5, H v' + 0.5), so s = u' and t = 1 - v' - 1 / H.
    std::ostringstream points;
    const int xs[] = {0, 7, 20, 39};
    const int ys[] = {0, 11, 29};
    for (int y : ys)
      for (int x : xs)
        points << (x + 0.5) / w << " " << (y - 0.5) / h << "\n";
    points.precision(17);
    run_result mapped = run("map --set " + lens + d.map_flag, points.str());
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    std::istringstream results(mapped.out);
    for (int y : ys)
      for (int x : xs) {
        double u, v;
        ASSERT_TRUE(results >> u >> v);
        const double tolerance = 0.5 / 65536 / w + 1e-7;
        EXPECT_NEAR(map.at(x, y, 0), u, tolerance) << x << "," << y;
        EXPECT_NEAR(map.at(x, y, 1), 1 - v - 1.0 / h, tolerance) << x << "," << y;
        EXPECT_EQ(map.at(x, y, 2), 0.0f);
      }
  }
}

TEST_F(Render, SequencesRenderTheListedFramesOnly) {
  for (int f = 1; f <= 5; ++f)
    save(path("plate.000" + std::to_string(f) + ".png"), spec_of(7, 5, 3, OIIO::TypeDesc::UINT8),
         pattern(7, 5, 3, 255, false, f));
  run_result r = run("render plate.%04d.png out.#.png --frames 1-5x2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files(), (std::vector<std::string>{"out.1.png", "out.3.png", "out.5.png",
                                               "plate.0001.png", "plate.0002.png", "plate.0003.png",
                                               "plate.0004.png", "plate.0005.png"}));
  // Standard error is not a terminal here: one line per frame.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  EXPECT_NE(r.err.find("frame 3 (2/3) -> out.3.png"), std::string::npos) << r.err;
  EXPECT_EQ(max_difference(load(path("plate.0003.png")), load(path("out.3.png"))), 0);

  run_result quiet = run("render plate.####.png q.####.png --frames 4,2 --quiet");
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(max_difference(load(path("plate.0004.png")), load(path("q.0004.png"))), 0);
}

// --stats says where the time went, on standard error, after the shot, and also after a shot that
// failed (frame 3 has no folder to go to).
TEST_F(Render, StatsSayWhereTheTimeWentAlsoWhenTheShotFails) {
  for (int f = 1; f <= 4; ++f)
    save(path("p." + std::to_string(f) + ".png"), spec_of(7, 5, 3, OIIO::TypeDesc::UINT8),
         pattern(7, 5, 3, 255, false, f));
  struct stats_case {
    const char* args;
    int status;
    const char* first_line;
  };
  const stats_case cases[] = {
      {"render p.%d.png o.%d.png --frames 1-4 --stats --quiet", 0,
       "stats: 4 of 4 frames written (1 through the effect, 3 replayed) in "},
      {"render p.%d.png o.%d.png --frames 1-4 --stats --quiet --per-frame", 0,
       "stats: 4 of 4 frames written (4 through the effect, 0 replayed) in "},
      {"render p.%d.png o.%d.png --frames 1-4 --stats --quiet --threads 1", 0,
       "stats: 4 of 4 frames written (1 through the effect, 3 replayed) in "},
      {"render p.%d.png none/o.%d.png --frames 1-4 --stats --quiet", 1,
       "stats: 0 of 4 frames written ("},
  };
  for (const stats_case& c : cases) {
    SCOPED_TRACE(c.args);
    run_result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.first_line, 0), 0u) << r.err;
    for (const char* line : {"\n  read ", "\n  render ", "\n  replay ", "\n  write ",
                             "\n  waiting ", "\n  cores ", "\n  in flight ", "\n  memory "})
      EXPECT_NE(r.err.find(line), std::string::npos) << line << " in\n" << r.err;
    // Cores used is CPU over wall time, both printed beside it.
    double cores = 0, cpu = 0, wall = 0;
    const std::size_t at = r.err.find("\n  cores ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(r.err.c_str() + at, "\n  cores %lf used (CPU %lf s / wall %lf s)", &cores,
                          &cpu, &wall),
              3)
        << r.err;
    EXPECT_GT(wall, 0.0);
    EXPECT_GT(cpu, 0.0);
    // Within what printing the three figures to 3, 3 and 2 decimals allows.
    EXPECT_GE(cores + 0.005, (cpu - 0.0005) / (wall + 0.0005));
    EXPECT_LE(cores - 0.005, (cpu + 0.0005) / std::max(wall - 0.0005, 1e-9));
    if (c.status != 0) {
      EXPECT_NE(r.err.find("ldwarp: frame 1: cannot write \"none/o.1.png\""), std::string::npos)
          << r.err;
    }
  }
}

TEST_F(Render, RecordedPositionsGiveTheSameBitsAsRenderingEveryFrame) {
  struct shot_case {
    const char* ext;
    OIIO::TypeDesc type;
    int levels;
    const char* options;
  };
  const shot_case cases[] = {
      {"exr", OIIO::TypeDesc::FLOAT, 0, ""},
      {"tif", OIIO::TypeDesc::UINT16, 65535, ""},
      {"png", OIIO::TypeDesc::UINT8, 255, ""},
      {"png", OIIO::TypeDesc::UINT8, 255, "--path plain"},
  };
  for (const shot_case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + c.options);
    std::string ext = c.ext;
    for (int f = 1; f <= 4; ++f)
      save(path("p." + std::to_string(f) + "." + ext), spec_of(29, 19, 4, c.type),
           pattern(29, 19, 4, c.levels, false, f));
    const std::string lens =
        " --frames 1-4 --quiet --param Distortion=0.15 --param "
        "'Anamorphic Squeeze=1.2' " +
        std::string(c.options);
    ASSERT_EQ(run("render p.%d." + ext + " rec.%d." + ext + lens).status, 0);
    ASSERT_EQ(run("render p.%d." + ext + " each.%d." + ext + lens + " --per-frame").status, 0);
    for (int f = 1; f <= 4; ++f) {
      image_file rec = load(path("rec." + std::to_string(f) + "." + ext));
      image_file each = load(path("each." + std::to_string(f) + "." + ext));
      ASSERT_EQ(rec.px.size(), each.px.size());
      EXPECT_EQ(std::memcmp(rec.px.data(), each.px.data(), rec.px.size() * sizeof(float)), 0)
          << "frame " << f;
      EXPECT_GT(max_difference(rec, load(path("p." + std::to_string(f) + "." + ext))), 0.01)
          << "the lens must move pixels for this test to mean anything";
    }
  }
}

TEST_F(Render, OverscanPlacesThePlateInALargerTransparentLayer) {
  const int w = 33, h = 21;
  save(path("in.exr"), spec_of(w, h, 4, OIIO::TypeDesc::FLOAT), pattern(w, h, 4, 0, true));
  struct overscan_case {
    const char* option;
    int pad_x, pad_y;  // 10% of 33 is 3.3, of 21 is 2.1
  };
  for (const overscan_case& c : {overscan_case{"4", 4, 4}, overscan_case{"10%", 3, 2}}) {
    SCOPED_TRACE(c.option);
    ASSERT_EQ(run(std::string("render in.exr out.exr --overscan ") + c.option).status, 0);
    image_file in = load(path("in.exr"));
    image_file out = load(path("out.exr"));
    ASSERT_EQ(out.spec.width, w + 2 * c.pad_x);
    ASSERT_EQ(out.spec.height, h + 2 * c.pad_y);
    EXPECT_EQ(out.spec.x, -c.pad_x);
    EXPECT_EQ(out.spec.y, -c.pad_y);
    EXPECT_EQ(out.spec.full_width, w) << "the display window stays the plate's";
    EXPECT_EQ(out.spec.full_height, h);
    for (int y = 0; y < out.spec.height; ++y)
      for (int x = 0; x < out.spec.width; ++x) {
        int px = x - c.pad_x, py = y - c.pad_y;
        bool inside = px >= 0 && py >= 0 && px < w && py < h;
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_EQ(out.at(x, y, ch), inside ? in.at(px, py, ch) : 0.0f) << x << "," << y;
      }
  }

  // Removing this distortion pulls image into the corners: with overscan it is kept, and inside
  // the plate's rectangle the render is the one without overscan.
  const std::string lens = " --param Distortion=0.2";
  ASSERT_EQ(run("render in.exr plain.exr" + lens).status, 0);
  ASSERT_EQ(run("render in.exr over.exr --overscan 6" + lens).status, 0);
  image_file plain = load(path("plain.exr"));
  image_file over = load(path("over.exr"));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < 4; ++ch)
        ASSERT_EQ(over.at(x + 6, y + 6, ch), plain.at(x, y, ch)) << x << "," << y;
  float border_alpha = 0;
  for (int y = 0; y < h + 12; ++y)
    for (int x = 0; x < w + 12; ++x)
      if (x < 6 || y < 6 || x >= w + 6 || y >= h + 6) border_alpha += over.at(x, y, 3);
  EXPECT_GT(border_alpha, 1.0f) << "the border holds image";
}

// The display window is the lens's frame. A plate rendered with overscan data around its display
// window gives, inside the display window, the render of the plate alone wherever that render's
// samples all lie inside the plate (the plate is opaque, so there its alpha is exactly 1); the
// overscan's pixels are image the effect samples, and the output covers the whole layer. A data
// window cropped inside the display window is the display window with transparent pixels round it.
TEST_F(Render, TheDisplayWindowIsTheLensFrame) {
  const int w = 33, h = 21, ox = 6, oy = 4;
  const int bw = w + 2 * ox, bh = h + 2 * oy;
  std::vector<float> big = pattern(bw, bh, 4, 0, false, 3);
  for (std::size_t i = 3; i < big.size(); i += 4)
    big[i] = 1.0f;
  auto crop = [&](int x0, int y0, int cw, int ch) {
    std::vector<float> px;
    for (int y = y0; y < y0 + ch; ++y)
      for (int x = x0; x < x0 + cw; ++x)
        for (int c = 0; c < 4; ++c)
          px.push_back(big[(std::size_t(y) * bw + x) * 4 + c]);
    return px;
  };
  save(path("plain.exr"), spec_of(w, h, 4, OIIO::TypeDesc::FLOAT), crop(ox, oy, w, h));
  OIIO::ImageSpec over = spec_of(bw, bh, 4, OIIO::TypeDesc::FLOAT);
  over.x = -ox;
  over.y = -oy;
  over.full_x = over.full_y = 0;
  over.full_width = w;
  over.full_height = h;
  save(path("over.exr"), over, big);

  const std::string lens = " -q --param Distortion=-0.2 --param 'Curvature X=0.05'";
  ASSERT_EQ(run("render plain.exr plain_out.exr" + lens).status, 0);
  ASSERT_EQ(run("render over.exr over_out.exr" + lens).status, 0);
  image_file plain = load(path("plain_out.exr"));
  image_file out = load(path("over_out.exr"));
  EXPECT_EQ(out.spec.x, -ox);
  EXPECT_EQ(out.spec.y, -oy);
  EXPECT_EQ(out.spec.width, bw);
  EXPECT_EQ(out.spec.height, bh);
  EXPECT_EQ(out.spec.full_x, 0);
  EXPECT_EQ(out.spec.full_width, w);
  EXPECT_EQ(out.spec.full_height, h);
  int compared = 0, different_at_edge = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool inside = plain.at(x, y, 3) == 1.0f;
      for (int c = 0; c < 4; ++c) {
        if (inside)
          ASSERT_EQ(out.at(x + ox, y + oy, c), plain.at(x, y, c)) << x << "," << y << "," << c;
        else if (out.at(x + ox, y + oy, c) != plain.at(x, y, c))
          ++different_at_edge;
      }
      compared += inside;
    }
  EXPECT_GT(compared, w * h / 2);
  EXPECT_GT(different_at_edge, 0) << "where the plain plate ran out, the overscan holds image";

  // Growing the data window again with --overscan keeps the display window.
  ASSERT_EQ(run("render over.exr grown.exr --overscan 2" + lens).status, 0);
  image_file grown = load(path("grown.exr"));
  EXPECT_EQ(grown.spec.x, -ox - 2);
  EXPECT_EQ(grown.spec.width, bw + 4);
  EXPECT_EQ(grown.spec.full_width, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (plain.at(x, y, 3) == 1.0f) {
        ASSERT_EQ(grown.at(x + ox + 2, y + oy + 2, 0), plain.at(x, y, 0)) << x << "," << y;
      }

  // A cropped data window: the render of the display window with transparent pixels outside it.
  OIIO::ImageSpec cropped = spec_of(20, 10, 4, OIIO::TypeDesc::FLOAT);
  cropped.x = 5;
  cropped.y = 3;
  cropped.full_x = cropped.full_y = 0;
  cropped.full_width = w;
  cropped.full_height = h;
  save(path("cropped.exr"), cropped, crop(5, 3, 20, 10));
  std::vector<float> filled(std::size_t(w) * h * 4, 0.0f);
  for (int y = 3; y < 13; ++y)
    for (int x = 5; x < 25; ++x)
      for (int c = 0; c < 4; ++c)
        filled[(std::size_t(y) * w + x) * 4 + c] = big[(std::size_t(y) * bw + x) * 4 + c];
  save(path("filled.exr"), spec_of(w, h, 4, OIIO::TypeDesc::FLOAT), filled);
  ASSERT_EQ(run("render cropped.exr cropped_out.exr" + lens).status, 0);
  ASSERT_EQ(run("render filled.exr filled_out.exr" + lens).status, 0);
  image_file c_out = load(path("cropped_out.exr"));
  EXPECT_EQ(c_out.spec.x, 0);
  EXPECT_EQ(c_out.spec.width, w);
  EXPECT_EQ(c_out.spec.height, h);
  EXPECT_EQ(max_difference(c_out, load(path("filled_out.exr"))), 0);
}

TEST_F(Render, GridLinesThroughTheEffect) {
  ASSERT_EQ(run("grid grid.png --size 65x33 --spacing 16").status, 0);
  image_file g = load(path("grid.png"));
  ASSERT_EQ(g.spec.width, 65);
  ASSERT_EQ(g.spec.height, 33);
  ASSERT_EQ(g.spec.nchannels, 4);
  struct pixel_case {
    int x, y;
    float value;
  };
  // Lines every 16 pixels from 0, and along the last column and row; the lens is the identity.
  for (const pixel_case& p :
       {pixel_case{0, 5, 1}, pixel_case{16, 5, 1}, pixel_case{64, 5, 1}, pixel_case{5, 32, 1},
        pixel_case{5, 16, 1}, pixel_case{8, 5, 0}, pixel_case{63, 31, 0}}) {
    EXPECT_EQ(g.at(p.x, p.y, 0), p.value) << p.x << "," << p.y;
    EXPECT_EQ(g.at(p.x, p.y, 3), 1.0f) << p.x << "," << p.y;
  }
  ASSERT_EQ(run("grid bent.png --size 65x33 --spacing 16 --param Distortion=0.3").status, 0);
  EXPECT_GT(max_difference(g, load(path("bent.png"))), 0.5);
}

// -q prints nothing at all on success, on either path, for one image and for a sequence; the
// module's own print (frame setup's output size on the plain path) never reaches standard output
// and shows on standard error with --verbose.
TEST_F(Render, QuietRunsPrintNothingAndTheModulesPrintsStayOffStandardOutput) {
  save(path("in.png"), spec_of(7, 5, 3, OIIO::TypeDesc::UINT8), pattern(7, 5, 3, 255, false));
  for (int f : {1, 2})
    save(path("p." + std::to_string(f) + ".png"), spec_of(7, 5, 3, OIIO::TypeDesc::UINT8),
         pattern(7, 5, 3, 255, false, f));
  for (const char* args : {"render in.png out.png -q", "render in.png out.png -q --path plain",
                           "render p.%d.png o.%d.png --frames 1-2 -q",
                           "render p.%d.png o.%d.png --frames 1-2 -q "
                           "--path plain --per-frame"}) {
    SCOPED_TRACE(args);
    run_result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // Frame setup asks for the layer with 2 pixels all round: 11 x 9.
  run_result loud = run("render in.png out.png --path plain --verbose");
  EXPECT_EQ(loud.status, 0);
  EXPECT_EQ(loud.out, "");
  EXPECT_EQ(loud.err, "11 9\n");
}

// Every channel of every part that shares the first part's windows goes through the colour's
// positions, with its name, place and data type. The AOV spec.R and the second part's diffuse.R
// hold the red channel's values, so with the colour's arithmetic they come out as red does, bit
// for bit; Z (float among half channels) holds a different whole number in every pixel and, never
// blended, comes out as one of them (or 0 where nothing was sampled).
TEST_F(Render, EveryChannelAndPartIsWarpedWithTheColoursPositions) {
  const int w = 33, h = 21;
  std::vector<float> rgba = pattern(w, h, 4, 0, false, 2);
  std::vector<float> first, second, other(std::size_t(5) * 4, 0.5f);
  std::set<float> depths;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float* p = &rgba[(std::size_t(y) * w + x) * 4];
      const float z = float(1 + x + 100 * y);
      depths.insert(z);
      for (float v : {p[0], p[1], p[2], 1.0f, z, p[0]})
        first.push_back(v);
      for (float v : {p[0], p[1]})
        second.push_back(v);
    }
  OIIO::ImageSpec specs[3] = {OIIO::ImageSpec(w, h, 6, OIIO::TypeDesc::HALF),
                              OIIO::ImageSpec(w, h, 2, OIIO::TypeDesc::HALF),
                              OIIO::ImageSpec(5, 4, 1, OIIO::TypeDesc::HALF)};
  specs[0].channelnames = {"R", "G", "B", "A", "Z", "spec.R"};
  specs[0].channelformats = {OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,  OIIO::TypeDesc::HALF,
                             OIIO::TypeDesc::HALF, OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::HALF};
  specs[0].alpha_channel = 3;
  specs[0].z_channel = 4;
  specs[0].attribute("name", "rgba");
  specs[1].channelnames = {"diffuse.R", "diffuse.G"};
  specs[1].attribute("name", "diffuse");
  specs[2].channelnames = {"Y"};
  specs[2].full_width = w;  // the display window is one for every part of a file
  specs[2].full_height = h;
  specs[2].attribute("name", "thumbnail");
  {
    auto out = OIIO::ImageOutput::create(path("in.exr"));
    ASSERT_TRUE(out->open(path("in.exr"), 3, specs)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, first.data()));
    ASSERT_TRUE(out->open(path("in.exr"), specs[1], OIIO::ImageOutput::AppendSubimage));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, second.data()));
    ASSERT_TRUE(out->open(path("in.exr"), specs[2], OIIO::ImageOutput::AppendSubimage));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, other.data()));
    ASSERT_TRUE(out->close());
  }
  const std::string lens = " --param Distortion=-0.15 --param 'Curvature X=0.05'";
  run_result r = run("render in.exr out.exr" + lens);
  ASSERT_EQ(r.status, 0) << r.err;

  auto in = OIIO::ImageInput::open(path("out.exr"));
  ASSERT_TRUE(in);
  const OIIO::ImageSpec s0 = in->spec();
  EXPECT_EQ(s0.channelnames, specs[0].channelnames);
  ASSERT_EQ(s0.channelformats.size(), 6u);
  for (int c = 0; c < 6; ++c)
    EXPECT_EQ(s0.channelformats[std::size_t(c)], specs[0].channelformats[std::size_t(c)]) << c;
  std::vector<float> out0(std::size_t(w) * h * 6), out1(std::size_t(w) * h * 2);
  ASSERT_TRUE(in->read_image(0, 0, 0, 6, OIIO::TypeDesc::FLOAT, out0.data()));
  ASSERT_TRUE(in->seek_subimage(1, 0));
  EXPECT_EQ(in->spec().channelnames, specs[1].channelnames);
  EXPECT_EQ(in->spec().get_string_attribute("name"), "diffuse");
  ASSERT_TRUE(in->read_image(1, 0, 0, 2, OIIO::TypeDesc::FLOAT, out1.data()));
  // The thumbnail, a part of another size, is warped over its own data window too.
  ASSERT_TRUE(in->seek_subimage(2, 0)) << "three parts written";
  EXPECT_EQ(in->spec().get_string_attribute("name"), "thumbnail");
  EXPECT_FALSE(in->seek_subimage(3, 0));
  const image_file stored = load(path("in.exr"));
  int moved = 0;
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    const float* p = &out0[i * 6];
    ASSERT_EQ(p[5], p[0]) << "spec.R as red, pixel " << i;
    ASSERT_EQ(out1[i * 2], p[0]) << "diffuse.R as red, pixel " << i;
    ASSERT_EQ(out1[i * 2 + 1], p[1]) << "diffuse.G as green, pixel " << i;
    ASSERT_TRUE(p[4] == 0.0f || depths.count(p[4])) << "Z " << p[4] << " blended, pixel " << i;
    if (p[3] == 1.0f) {
      EXPECT_NE(p[4], 0.0f) << "a sampled pixel has its depth, pixel " << i;
    }
    moved += p[0] != stored.px[i * 6];
  }
  EXPECT_GT(moved, w * h / 4) << "the lens must move pixels for this test to mean anything";

  // Named on the command line, spec.R is taken from the nearest sample too: every value is one of
  // the input's reds (or 0), and Z is then blended like any other channel.
  ASSERT_EQ(run("render in.exr near.exr -q --nearest-channels spec.R" + lens).status, 0);
  std::set<float> reds;  // as stored, in half
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
    reds.insert(stored.px[i * 6 + 5]);
  image_file near = load(path("near.exr"));
  int blended_z = 0;
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    ASSERT_TRUE(near.px[i * 6 + 5] == 0.0f || reds.count(near.px[i * 6 + 5])) << i;
    blended_z += near.px[i * 6 + 4] != 0.0f && depths.count(near.px[i * 6 + 4]) == 0;
  }
  EXPECT_GT(blended_z, 0);
}

// Channels stored as 32-bit unsigned integers keep their exact values, which a float holds only
// up to 2^24: through an identity lens every one comes back, through a real lens every value
// written is one the input holds (or 0 where nothing was sampled), with -d half too. A 16-bit
// TIFF's id channel likewise.
TEST_F(Render, IntegerChannelsAreExactAndNeverBlended) {
  const int w = 23, h = 15;
  const std::uint32_t special[] = {2147483647u, 16777217u, 4294967295u, 16777216u, 1u};
  std::vector<float> colour = pattern(w, h, 4, 0, true, 4);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < w * h; ++i)
    ids.push_back(i < 5 ? special[i] : 16777217u + 2u * std::uint32_t(i) * 104729u);
  {
    OIIO::ImageSpec spec(w, h, 5, OIIO::TypeDesc::HALF);
    spec.channelnames = {"R", "G", "B", "A", "objectId"};
    spec.channelformats = {OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,
                           OIIO::TypeDesc::HALF, OIIO::TypeDesc::UINT32};
    spec.alpha_channel = 3;
    std::vector<unsigned char> native;
    for (int i = 0; i < w * h; ++i) {
      for (int c = 0; c < 4; ++c) {
        const half v(colour[std::size_t(i) * 4 + c]);
        const auto* b = reinterpret_cast<const unsigned char*>(&v);
        native.insert(native.end(), b, b + sizeof v);
      }
      const auto* b = reinterpret_cast<const unsigned char*>(&ids[std::size_t(i)]);
      native.insert(native.end(), b, b + 4);
    }
    auto out = OIIO::ImageOutput::create(path("ids.exr"));
    ASSERT_TRUE(out->open(path("ids.exr"), spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UNKNOWN, native.data())) << out->geterror();
    ASSERT_TRUE(out->close());
  }
  auto read_ids = [&](const std::string& file) {
    std::vector<std::uint32_t> got;
    auto in = OIIO::ImageInput::open(path(file));
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in) return got;
    const OIIO::ImageSpec& spec = in->spec();
    int c = 0;
    while (c < spec.nchannels && spec.channel_name(c) != "objectId")
      ++c;
    EXPECT_LT(c, spec.nchannels);
    EXPECT_EQ(spec.channelformat(c), OIIO::TypeDesc::UINT32) << file;
    got.resize(spec.image_pixels());
    EXPECT_TRUE(in->read_image(0, 0, c, c + 1, OIIO::TypeDesc::UINT32, got.data()));
    return got;
  };
  const std::set<std::uint32_t> present(ids.begin(), ids.end());
  ASSERT_EQ(run("render -q ids.exr same.exr").status, 0);
  EXPECT_EQ(read_ids("same.exr"), ids);
  const std::string lens = " -q --param Distortion=0.2 --param 'Curvature X=0.05'";
  for (const char* options : {"", " -d half", " --filter bicubic"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(run("render ids.exr warped.exr" + lens + options).status, 0);
    int moved = 0;
    const std::vector<std::uint32_t> got = read_ids("warped.exr");
    ASSERT_EQ(got.size(), ids.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_TRUE(got[i] == 0 || present.count(got[i])) << got[i] << " at pixel " << i;
      moved += got[i] != ids[i];
    }
    EXPECT_GT(moved, w * h / 4);
  }

  // A 16-bit TIFF with an id channel beside its colour and alpha; TIFF keeps no channel names,
  // so its reader calls it channel4.
  OIIO::ImageSpec tif = spec_of(w, h, 5, OIIO::TypeDesc::UINT16);
  tif.channelnames = {"R", "G", "B", "A", "id"};
  tif.alpha_channel = 3;
  std::vector<float> px = pattern(w, h, 5, 65535, false, 6);
  std::set<float> levels;
  for (std::size_t i = 4; i < px.size(); i += 5)
    levels.insert(px[i]);
  save_stored(path("ids16.tif"), tif, px, true);
  ASSERT_EQ(run("render -q ids16.tif same16.tif").status, 0);
  EXPECT_EQ(load(path("same16.tif")).px, load(path("ids16.tif")).px);
  ASSERT_EQ(run("render ids16.tif warped16.tif --nearest-channels +channel4" + lens).status, 0);
  const image_file warped = load(path("warped16.tif"));
  for (std::size_t i = 4; i < warped.px.size(); i += 5)
    ASSERT_TRUE(warped.px[i] == 0.0f || levels.count(warped.px[i])) << i;
}

// Cryptomatte layers are never blended by default: those named crypto* and those the file's
// metadata names. A list that begins with '+' adds to the defaults, which keep Z and Cryptomatte
// nearest; a list without it replaces them, as it always has.
TEST_F(Render, CryptomatteAndAddedChannelsAreNearestAndTheDefaultsStay) {
  const int w = 21, h = 13;
  const std::vector<std::string> names = {
      "R", "G", "B", "A", "Z", "crypto00.R", "crypto00.G", "mattes00.R", "myId", "other"};
  std::vector<float> px;
  for (int i = 0; i < w * h; ++i)
    for (std::size_t c = 0; c < names.size(); ++c)
      px.push_back(c == 3 ? 1.0f : float(1 + i) * (c < 3 ? 0.001f : 1.0f) + 1000.0f * float(c));
  OIIO::ImageSpec spec(w, h, int(names.size()), OIIO::TypeDesc::FLOAT);
  spec.channelnames = names;
  spec.alpha_channel = 3;
  spec.attribute("cryptomatte/3ae39a5/name", "mattes");
  save_stored(path("crypto.exr"), spec, px, false);
  const image_file in = load(path("crypto.exr"));
  struct crypto_case {
    const char* options;
    std::vector<std::string> nearest, blended;
  };
  const crypto_case cases[] = {
      {"", {"Z", "crypto00.R", "crypto00.G", "mattes00.R"}, {"myId", "other"}},
      {"--nearest-channels +myId",
       {"Z", "crypto00.R", "crypto00.G", "mattes00.R", "myId"},
       {"other"}},
      {"--nearest-channels +myId,other", {"Z", "crypto00.G", "mattes00.R", "myId", "other"}, {}},
      {"--nearest-channels myId", {"myId"}, {"Z", "crypto00.R", "mattes00.R", "other"}},
  };
  const std::string lens = " -q --param Distortion=0.2 --param 'Curvature X=0.05'";
  for (const crypto_case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(run(std::string("render crypto.exr out.exr ") + c.options + lens).status, 0);
    const image_file out = load(path("out.exr"));
    auto values_of = [&](const image_file& f, const std::string& name) {
      const std::size_t at =
          std::size_t(std::find(f.spec.channelnames.begin(), f.spec.channelnames.end(), name) -
                      f.spec.channelnames.begin());
      EXPECT_LT(at, f.spec.channelnames.size()) << name;
      std::vector<float> v;
      for (std::size_t i = at; i < f.px.size(); i += std::size_t(f.spec.nchannels))
        v.push_back(f.px[i]);
      return v;
    };
    auto foreign = [&](const std::string& name) {
      const std::vector<float> given = values_of(in, name);
      const std::set<float> stored(given.begin(), given.end());
      int n = 0;
      for (float v : values_of(out, name))
        n += v != 0.0f && stored.count(v) == 0;
      return n;
    };
    for (const std::string& name : c.nearest)
      EXPECT_EQ(foreign(name), 0) << name << " blended";
    for (const std::string& name : c.blended)
      EXPECT_GT(foreign(name), 0) << name << " not blended";
  }
}

// Every part of a multi-part file is written whatever its data window: through an identity lens
// each part's pixels come back at their own place, over one data window that covers them all
// (transparent round each), with the display window they share as the lens's frame.
TEST_F(Render, EveryPartIsWrittenWhateverItsWindow) {
  const int w = 19, h = 11;
  struct part_case {
    const char* name;
    int x, y, width, height;
  };
  const part_case parts[] = {
      {"rgba", 0, 0, w, h}, {"overscan", -4, -3, w + 8, h + 6}, {"crop", 5, 4, 6, 5}};
  std::vector<OIIO::ImageSpec> specs;
  std::vector<std::vector<float>> pixels;
  for (const part_case& p : parts) {
    OIIO::ImageSpec spec(p.width, p.height, 4, OIIO::TypeDesc::FLOAT);
    spec.x = p.x;
    spec.y = p.y;
    spec.full_x = spec.full_y = 0;
    spec.full_width = w;
    spec.full_height = h;
    spec.alpha_channel = 3;
    spec.attribute("name", p.name);
    specs.push_back(spec);
    pixels.push_back(pattern(p.width, p.height, 4, 0, true, int(pixels.size())));
  }
  {
    auto out = OIIO::ImageOutput::create(path("parts.exr"));
    ASSERT_TRUE(out->open(path("parts.exr"), int(specs.size()), specs.data())) << out->geterror();
    for (std::size_t k = 0; k < specs.size(); ++k) {
      if (k > 0) {
        ASSERT_TRUE(out->open(path("parts.exr"), specs[k], OIIO::ImageOutput::AppendSubimage));
      }
      ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels[k].data()));
    }
    ASSERT_TRUE(out->close());
  }
  run_result r = run("render parts.exr out.exr");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "nothing left out, nothing to warn of";
  auto in = OIIO::ImageInput::open(path("out.exr"));
  ASSERT_TRUE(in);
  for (std::size_t k = 0; k < specs.size(); ++k) {
    SCOPED_TRACE(parts[k].name);
    ASSERT_TRUE(in->seek_subimage(int(k), 0));
    const OIIO::ImageSpec got = in->spec();
    EXPECT_EQ(got.get_string_attribute("name"), parts[k].name);
    EXPECT_EQ(std::vector<int>({got.x, got.y, got.width, got.height}),
              std::vector<int>({-4, -3, w + 8, h + 6}));
    EXPECT_EQ(std::vector<int>({got.full_x, got.full_y, got.full_width, got.full_height}),
              std::vector<int>({0, 0, w, h}));
    std::vector<float> px(got.image_pixels() * 4);
    ASSERT_TRUE(in->read_image(int(k), 0, 0, 4, OIIO::TypeDesc::FLOAT, px.data()));
    for (int y = got.y; y < got.y + got.height; ++y)
      for (int x = got.x; x < got.x + got.width; ++x) {
        const part_case& p = parts[k];
        const bool inside = x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + p.height;
        for (int c = 0; c < 4; ++c) {
          const float expected =
              inside ? pixels[k][(std::size_t(y - p.y) * p.width + (x - p.x)) * 4 + c] : 0.0f;
          ASSERT_EQ(px[(std::size_t(y - got.y) * got.width + (x - got.x)) * 4 + c], expected)
              << x << "," << y << " channel " << c;
        }
      }
  }
}

// A deep part cannot be warped: it is refused by name before anything is written, or, asked for,
// left out with a warning naming it while the other parts are written.
TEST_F(Render, ADeepPartIsRefusedByNameOrLeftOutOnRequest) {
  const int w = 9, h = 7;
  {
    // The image library writes no file of deep and flat parts together: OpenEXR's own does.
    Imf::Header flat(w, h), deep(w, h);
    flat.setName("beauty");
    flat.setType(Imf::SCANLINEIMAGE);
    for (const char* c : {"R", "G", "B", "A"})
      flat.channels().insert(c, Imf::Channel(Imf::HALF));
    deep.setName("deepZ");
    deep.setType(Imf::DEEPSCANLINE);
    deep.compression() = Imf::ZIPS_COMPRESSION;
    deep.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    const Imf::Header headers[2] = {flat, deep};
    Imf::MultiPartOutputFile file(path("deep.exr").c_str(), headers, 2);
    std::vector<half> value(std::size_t(w) * h, half(0.5f));
    Imf::FrameBuffer pixels;
    for (const char* c : {"R", "G", "B", "A"})
      pixels.insert(c, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(value.data()), sizeof(half),
                                  sizeof(half) * std::size_t(w)));
    Imf::OutputPart beauty(file, 0);
    beauty.setFrameBuffer(pixels);
    beauty.writePixels(h);
    std::vector<unsigned> counts(std::size_t(w) * h, 1);
    std::vector<float> z(std::size_t(w) * h, 2.0f);
    std::vector<float*> samples;
    for (float& v : z)
      samples.push_back(&v);
    Imf::DeepFrameBuffer depth;
    depth.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()),
                                            sizeof(unsigned), sizeof(unsigned) * std::size_t(w)));
    depth.insert("Z",
                 Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(samples.data()), sizeof(float*),
                                sizeof(float*) * std::size_t(w), sizeof(float)));
    Imf::DeepScanLineOutputPart deep_part(file, 1);
    deep_part.setFrameBuffer(depth);
    deep_part.writePixels(h);
  }
  const run_result refused = run("render deep.exr out.exr");
  expect_one_error_line(refused, "\"deepZ\"");
  EXPECT_NE(refused.err.find("--skip-deep-parts"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(files(), std::vector<std::string>{"deep.exr"}) << "nothing written";

  const run_result skipped = run("render deep.exr out.exr --skip-deep-parts");
  ASSERT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_NE(skipped.err.find("deepZ"), std::string::npos) << skipped.err;
  auto in = OIIO::ImageInput::open(path("out.exr"));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->spec().get_string_attribute("name"), "beauty");
  EXPECT_FALSE(in->seek_subimage(1, 0));
}

// A tiled input is written in tiles of its size, and a MIP-mapped one with every level, each made
// again from the warped level above it.
TEST_F(Render, TilesAndMipLevelsAreWrittenAsTheInputHasThem) {
  const int w = 40, h = 24;
  OIIO::ImageSpec spec(w, h, 4, OIIO::TypeDesc::HALF);
  spec.alpha_channel = 3;
  spec.tile_width = 16;
  spec.tile_height = 8;
  save_stored(path("tiled.exr"), spec, pattern(w, h, 4, 0, true), false);
  ASSERT_EQ(run("render -q tiled.exr tiled_out.exr --param Distortion=0.1").status, 0);
  const image_file tiled = load(path("tiled_out.exr"));
  EXPECT_EQ(tiled.spec.tile_width, 16);
  EXPECT_EQ(tiled.spec.tile_height, 8);
  ASSERT_EQ(run("render -q tiled.exr same.exr").status, 0);
  EXPECT_EQ(load(path("same.exr")).px, load(path("tiled.exr")).px);

  // A texture through the image library's own tool: tiled, MIP-mapped down to 1 x 1.
  const std::string texture = "oiiotool --pattern fill:top=1,0,0,1:bottom=0,0,1,1 " +
                              std::to_string(w) + "x" + std::to_string(h) + " 4 -d half -otex '" +
                              path("mip.exr") + "'";
  ASSERT_EQ(std::system(texture.c_str()), 0);
  ASSERT_EQ(run("render -q mip.exr mip_out.exr --param Distortion=0.1").status, 0);
  auto levels = [&](const std::string& file) {
    std::vector<std::pair<int, int>> sizes;
    auto in = OIIO::ImageInput::open(path(file));
    EXPECT_TRUE(in) << OIIO::geterror();
    for (int level = 0; in && in->seek_subimage(0, level); ++level)
      sizes.emplace_back(in->spec().width, in->spec().height);
    return sizes;
  };
  EXPECT_EQ(levels("mip_out.exr"), levels("mip.exr"));
  EXPECT_GT(levels("mip.exr").size(), 3u);
  // Level 1 is the mean of level 0's 2 x 2 blocks.
  auto in = OIIO::ImageInput::open(path("mip_out.exr"));
  ASSERT_TRUE(in);
  std::vector<float> top(std::size_t(w) * h * 4), next(std::size_t(w / 2) * (h / 2) * 4);
  ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, top.data()));
  ASSERT_TRUE(in->read_image(0, 1, 0, 4, OIIO::TypeDesc::FLOAT, next.data()));
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x)
      for (int c = 0; c < 4; ++c) {
        auto at = [&](int u, int v) { return top[(std::size_t(v) * w + u) * 4 + c]; };
        const float mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                            at(2 * x + 1, 2 * y + 1)) /
                           4;
        ASSERT_NEAR(next[(std::size_t(y) * (w / 2) + x) * 4 + c], mean, 1e-3) << x << "," << y;
      }
}

// Overscan into a format without windows can be undone: the same lens applied to that output
// finds the frame again, from the file's record (PNG) or from --frame-overscan (TIFF, which holds
// no record), and gives the frame back about as well as the same round trip through OpenEXR.
TEST_F(Render, OverscanIntoAFormatWithoutWindowsCanBeUndone) {
  const int w = 121, h = 81;
  std::vector<float> smooth;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        smooth.push_back(std::round(65535.0f * (0.2f + 0.5f * float(x) / w + 0.2f * float(y) / h -
                                                0.1f * float(c))) /
                         65535.0f);
  save(path("plate.tif"), spec_of(w, h, 3, OIIO::TypeDesc::UINT16), smooth);
  const std::string lens = " -q --param Distortion=0.15";
  const std::string apply = lens + " --param 'Distortion Mode=Apply Distortion'";
  // The frame of the plate's size from each round trip, and its mean error against the plate.
  auto mean_error = [&](const std::string& back) -> double {
    auto in = OIIO::ImageInput::open(path(back));
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in) return INFINITY;
    const OIIO::ImageSpec& spec = in->spec();
    std::vector<float> px(spec.image_pixels() * 3);
    EXPECT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, px.data()));
    // The frame: the display window of an OpenEXR, the whole image of the others.
    const int fx = spec.full_x - spec.x, fy = spec.full_y - spec.y;
    EXPECT_EQ(spec.full_width, w) << back;
    EXPECT_EQ(spec.full_height, h) << back;
    double sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          sum += std::fabs(px[(std::size_t(y + fy) * spec.width + (x + fx)) * 3 + c] -
                           smooth[(std::size_t(y) * w + x) * 3 + c]);
    return sum / (w * h * 3);
  };
  ASSERT_EQ(run("render plate.tif ud.exr --overscan 10% -d float" + lens).status, 0);
  ASSERT_EQ(run("render ud.exr back.exr" + apply).status, 0);
  ASSERT_EQ(run("render plate.tif ud.tif --overscan 10%" + lens).status, 0);
  ASSERT_EQ(run("render ud.tif back.tif --frame-overscan 10%" + apply).status, 0);
  ASSERT_EQ(run("render plate.tif ud.png --overscan 10%" + lens).status, 0);
  ASSERT_EQ(run("render ud.png back.png" + apply).status, 0);
  const double exr = mean_error("back.exr");
  EXPECT_LT(exr, 0.01);
  EXPECT_LE(mean_error("back.tif"), 2 * exr);
  EXPECT_LE(mean_error("back.png"), 2 * exr);
  // Without the frame, the TIFF's grown image is taken as the frame: another lens, far off.
  ASSERT_EQ(run("render ud.tif lost.tif" + apply).status, 0);
  EXPECT_NE(load(path("lost.tif")).spec.width, w);

  // The record says where the frame is, and the field of view, in the output's pixels.
  const nlohmann::json record =
      nlohmann::json::parse(load(path("ud.png")).spec.get_string_attribute("ldwarp:lens"));
  const int bx = 12, by = 8;  // 10% of 121 and of 81, rounded
  EXPECT_EQ(record["overscan"], nlohmann::json({bx, by}));
  EXPECT_EQ(record["image"], nlohmann::json({w + 2 * bx, h + 2 * by}));
  EXPECT_EQ(record["display_window"], nlohmann::json({bx, by, w, h}));
  EXPECT_EQ(record["field_of_view"]["min"], nlohmann::json({double(bx), double(by)}));
  EXPECT_EQ(record["field_of_view"]["max"], nlohmann::json({double(bx + w), double(by + h)}));
}

// A lens keyed by frame: every output records the values it was rendered with (ldwarp:lens), a
// render from that record gives the same frame again, and positions are recorded afresh exactly
// when the settings change. On the plain path the module prints its frame setup once per frame it
// renders, so --verbose counts the frames that went through the effect rather than a replay.
TEST_F(Render, KeyedLensesAreWorkedOutPerFrameAndRecordedInEachOutput) {
  for (int f = 1; f <= 5; ++f)
    save(path("p." + std::to_string(f) + ".png"), spec_of(7, 5, 4, OIIO::TypeDesc::UINT8),
         pattern(7, 5, 4, 255, false, f));
  // Distortion holds 0.1 over frames 1-2, moves to -0.2 at frame 4 and holds; frames 1, 2 share
  // settings, as do 4 and 5.
  std::ofstream(path("lens.json")) << R"({"Distortion": {"2": 0.1, "4": -0.2},
      "Focal Length mm": 40})";
  run_result r =
      run("render p.%d.png o.%d.png --frames 1-5 --lens lens.json --path plain --verbose -q");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "-q wins over --verbose";
  r = run("render p.%d.png v.%d.png --frames 1-5 --lens lens.json --path plain --verbose");
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t renders = 0;
  for (std::size_t at = r.err.find("11 9\n"); at != std::string::npos;
       at = r.err.find("11 9\n", at + 1))
    ++renders;
  EXPECT_EQ(renders, 3u) << "frames 1, 3 and 4 through the effect; 2 and 5 replayed\n" << r.err;

  const double d3 = std::round((0.1 + (-0.2 - 0.1) / 2) * 65536) / 65536;
  const double expected[] = {0.1, 0.1, d3, -0.2, -0.2};
  for (int f = 1; f <= 5; ++f) {
    SCOPED_TRACE(f);
    image_file out = load(path("o." + std::to_string(f) + ".png"));
    nlohmann::json record =
        nlohmann::json::parse(out.spec.get_string_attribute("ldwarp:lens"), nullptr, false);
    ASSERT_TRUE(record.is_object()) << out.spec.get_string_attribute("ldwarp:lens");
    EXPECT_EQ(record["frame"], f);
    EXPECT_EQ(record["version"], LDWARP_VERSION);
    const nlohmann::json& lens = record["parameters"];
    EXPECT_NEAR(lens["Distortion"].get<double>(), expected[f - 1], 0.5 / 65536);
    EXPECT_EQ(lens["Focal Length mm"], 40.0);
    // The record is a lens file: rendering the plate with it alone gives the frame again.
    std::ofstream(path("redo.json")) << lens.dump();
    ASSERT_EQ(
        run("render p." + std::to_string(f) + ".png redo.png --lens redo.json --path plain -q")
            .status,
        0);
    EXPECT_EQ(max_difference(load(path("redo.png")), out), 0);
  }
  EXPECT_GT(max_difference(load(path("o.3.png")), load(path("o.4.png"))), 0.01)
      << "frame 4's settings differ from frame 3's, and so does the frame";

  // A plain value on the command line replaces the keys: one set of settings, one render through
  // the effect, four replays.
  r =
      run("render p.%d.png c.%d.png --frames 1-5 --lens lens.json --param Distortion=0.05 "
          "--path plain --verbose");
  ASSERT_EQ(r.status, 0) << r.err;
  renders = 0;
  for (std::size_t at = r.err.find("11 9\n"); at != std::string::npos;
       at = r.err.find("11 9\n", at + 1))
    ++renders;
  EXPECT_EQ(renders, 1u) << r.err;
  nlohmann::json last =
      nlohmann::json::parse(load(path("c.5.png")).spec.get_string_attribute("ldwarp:lens"));
  EXPECT_NEAR(last["parameters"]["Distortion"].get<double>(), 0.05, 0.5 / 65536);
}

// --compression sets the output's; without it the output keeps the input's.
TEST_F(Render, CompressionIsTheInputsUnlessChosen) {
  OIIO::ImageSpec spec = spec_of(7, 5, 3, OIIO::TypeDesc::HALF);
  spec.attribute("compression", "piz");
  save(path("in.exr"), spec, pattern(7, 5, 3, 0, false));
  ASSERT_EQ(run("render in.exr kept.exr -q").status, 0);
  ASSERT_EQ(run("render in.exr zip.exr -q --compression zip").status, 0);
  EXPECT_EQ(load(path("kept.exr")).spec.get_string_attribute("compression"), "piz");
  EXPECT_EQ(load(path("zip.exr")).spec.get_string_attribute("compression"), "zip");
  EXPECT_EQ(max_difference(load(path("kept.exr")), load(path("zip.exr"))), 0);
}

class Params : public ldw_test::ToolTest {};

TEST_F(Params, ListTheEffectsParametersAsRegistered) {
  run_result r = run("params --json");
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json list = nlohmann::json::parse(r.out);
  struct slider_row {
    int index;
    const char* name;
    std::int64_t default_raw;
    double valid_min, valid_max, slider_min, slider_max;
  };
  const slider_row sliders[] = {
      {1, "Focal Length mm", 2162688, 0, 1000, 0, 1000},
      {2, "Filmback Width cm", 205783, 0, 500, 0, 500},
      {3, "Filmback Height cm", 205783, 0, 500, 0, 500},
      {6, "Lens Center Offset x cm", 0, -500, 500, -500, 500},
      {7, "Lens Center Offset y cm", 0, -500, 500, -500, 500},
      {8, "Pixel Aspect", 65536, 0, 10, 0, 10},
      {10, "Distortion", 0, -10, 10, 0, 10},
      {11, "Anamorphic Squeeze", 65536, -10, 10, 0, 10},
      {12, "Curvature X", 0, -10, 10, 0, 10},
      {13, "Curvature Y", 0, -10, 10, 0, 10},
      {14, "Quartic Distortion", 0, -10, 10, 0, 10},
  };
  ASSERT_EQ(list.size(), 14u);
  for (const slider_row& s : sliders) {
    const nlohmann::json& p = list.at(s.index - 1);
    SCOPED_TRACE(s.name);
    EXPECT_EQ(p["index"], s.index);
    EXPECT_EQ(p["name"], s.name);
    EXPECT_EQ(p["type"], "slider");
    EXPECT_EQ(p["default_raw"], s.default_raw);
    EXPECT_EQ(p["valid"], nlohmann::json({s.valid_min, s.valid_max}));
    EXPECT_EQ(p["slider"], nlohmann::json({s.slider_min, s.slider_max}));
    EXPECT_EQ(p["precision"], 10);
  }
  EXPECT_EQ(list[3]["name"], "FOV Min");
  EXPECT_EQ(list[3]["default_percent"], nlohmann::json({0.0, 0.0}));
  EXPECT_EQ(list[4]["name"], "FOV Max");
  EXPECT_EQ(list[4]["default_percent"], nlohmann::json({100.0, 100.0}));
  EXPECT_EQ(list[8]["name"], "Distortion Mode");
  EXPECT_EQ(list[8]["type"], "popup");
  EXPECT_EQ(list[8]["default"], 2);
  EXPECT_EQ(list[8]["choices"], nlohmann::json({"Apply Distortion", "Remove Distortion"}));

  run_result text = run("params");
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("3.1399993896484375"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("-10 .. 10"), std::string::npos);

  run_result about = run("about");
  ASSERT_EQ(about.status, 0) << about.err;
  EXPECT_FALSE(about.out.empty());
  EXPECT_EQ(about.out.find('\r'), std::string::npos) << "line breaks are the terminal's";
}

class Errors : public ldw_test::ToolTest {};

TEST_F(Errors, EveryFailureIsOneLineAndLeavesNoPartialFile) {
  save(path("in.png"), spec_of(7, 5, 3, OIIO::TypeDesc::UINT8), pattern(7, 5, 3, 255, false));
  save(path("in.exr"), spec_of(7, 5, 3, OIIO::TypeDesc::FLOAT), pattern(7, 5, 3, 0, false));
  std::ofstream(path("bad.png")) << "not an image";
  std::ofstream(path("not_a_module.so")) << "not a module";
  std::ofstream(path("lens.json")) << R"({"Distortion": "lots"})";
  // The header of an 8-bit grey image of 200000 x 200000 pixels, and no pixels.
  std::ofstream(path("huge.pgm"), std::ios::binary) << "P5\n200000 200000\n255\n";
  std::ofstream(path("kept.png")) << "an earlier output";
  const std::vector<std::string> before = files();

  struct error_case {
    std::string args;
    std::string what;
    int status;
  };
  const error_case cases[] = {
      {"render none.png kept.png", "none.png", 1},
      {"render bad.png kept.png", "bad.png", 1},
      {"render huge.pgm kept.png", "too large for memory", 1},
      {"render in.png nofolder/out.png", "nofolder", 1},
      {"render in.png out.nosuchformat", "out.nosuchformat", 1},
      {"render in.png kept.png --param Focus=3", "\"Focus\"", 1},
      {"render in.png kept.png --param Distortion=lots", "lots", 1},
      {"render in.png kept.png --param 'Focal Length mm=5000'", "0 .. 1000", 1},
      {"render in.png kept.png --param 'Distortion Mode=Both'", "Both", 1},
      {"render in.png kept.png --lens lens.json", "lens.json", 1},
      {"render in.png kept.png --lens none.json", "none.json", 1},
      {"render in.png kept.png --plugin nosuch.so", "nosuch.so", 1},
      {"render in.png kept.png --plugin not_a_module.so", "not_a_module.so", 1},
      {"render in.exr kept.exr --path plain", "8 bits only", 1},
      {"render in.png kept.png --path fast", "--path", 2},
      {"render in.png kept.png --depth 12", "--depth", 2},
      {"render in.png kept.png --filter nearest", "--filter", 2},
      {"render in.png kept.png --overscan lots", "--overscan", 1},
      {"render in.png kept.png --frames 1-3", "--frames", 1},
      {"render p.%04d.png o.%04d.png", "--frames", 1},
      {"render p.%04d.png o.png --frames 1", "frame field", 1},
      {"render p.%s.png o.%04d.png --frames 1", "%s", 1},
      {"render p.%04d.png o.%04d.png --frames 3-1", "ends before it starts", 1},
      {"stmap st.exr --size 40", "--size", 1},
      {"stmap nofolder/st.exr --size 4x4", "nofolder", 1},
      {"stmap st.png --size 4x4", "32-bit float", 1},
      {"stmap st.jpg --size 4x4", "32-bit float", 1},
      {"render in.png kept.png --threads 0", "--threads", 2},
      {"render in.png kept.png --threads -1", "--threads", 2},
      {"stmap st.exr --size 4x4 --threads -3", "--threads", 2},
      {"grid g.png --spacing 1", "--spacing", 1},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.args);
    run_result r = run(c.args);
    expect_one_error_line(r, c.what);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(files(), before) << "nothing written, nothing left behind";
  }
  EXPECT_EQ(ldw_test::slurp(path("kept.png")), "an earlier output");
}

TEST_F(Errors, AFailingFrameIsNamedAndTheFramesBeforeItAreComplete) {
  for (int f : {1, 2, 4})
    save(path("p." + std::to_string(f) + ".png"), spec_of(7, 5, 3, OIIO::TypeDesc::UINT8),
         pattern(7, 5, 3, 255, false, f));
  std::ofstream(path("p.3.png")) << "not an image";
  run_result r = run("render p.%d.png o.%d.png --frames 1-4 --quiet");
  expect_one_error_line(r, "frame 3: cannot read \"p.3.png\"");
  EXPECT_EQ(files(), (std::vector<std::string>{"o.1.png", "o.2.png", "p.1.png", "p.2.png",
                                               "p.3.png", "p.4.png"}));
  EXPECT_EQ(max_difference(load(path("p.2.png")), load(path("o.2.png"))), 0);
}

// Every missing frame is named before anything is rendered, so nothing is written.
TEST_F(Errors, MissingFramesAreAllNamedBeforeAnyWork) {
  for (int f : {1, 3})
    save(path("p." + std::to_string(f) + ".png"), spec_of(7, 5, 3, OIIO::TypeDesc::UINT8),
         pattern(7, 5, 3, 255, false, f));
  run_result r = run("render p.%d.png o.%d.png --frames 1-5 --quiet");
  expect_one_error_line(r,
                        "3 input frames are missing: 2 (\"p.2.png\"), 4 (\"p.4.png\"), 5 "
                        "(\"p.5.png\")");
  EXPECT_EQ(files(), (std::vector<std::string>{"p.1.png", "p.3.png"}));
}

TEST_F(Errors, AFailingWriteStopsTheShotAtThatFrame) {
  // Frames are read ahead and written behind the render: the frame whose write fails is named, the
  // frame before it is complete, and nothing after it is written.
  for (int f = 1; f <= 4; ++f) {
    save(path("p." + std::to_string(f) + ".png"), spec_of(7, 5, 3, OIIO::TypeDesc::UINT8),
         pattern(7, 5, 3, 255, false, f));
    if (f != 2) std::filesystem::create_directories(path("o" + std::to_string(f)));
  }
  run_result r = run("render p.%d.png o%d/x.png --frames 1-4 --quiet");
  expect_one_error_line(r, "frame 2: cannot write \"o2/x.png\"");
  EXPECT_EQ(max_difference(load(path("p.1.png")), load(path("o1/x.png"))), 0);
  for (const char* folder : {"o1", "o3", "o4"}) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path(folder)))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::string(folder) == "o1" ? std::vector<std::string>{"x.png"}
                                                 : std::vector<std::string>{})
        << folder;
  }
}

// A writer option the output's format has not is refused before any work, naming the format's
// choices, and nothing is written: not another compression than asked, not another depth.
TEST_F(Errors, WriterOptionsTheFormatHasNotAreRefusedBeforeAnyWork) {
  save(path("in.exr"), spec_of(9, 5, 4, OIIO::TypeDesc::HALF), pattern(9, 5, 4, 0, true));
  save(path("in.png"), spec_of(9, 5, 3, OIIO::TypeDesc::UINT8), pattern(9, 5, 3, 255, false));
  struct option_case {
    const char* args;
    const char* says;
  };
  const option_case cases[] = {
      {"in.exr out.exr --compression bogus", "piz"},
      {"in.exr out.exr --compression lzw", "dwaa"},
      {"in.exr out.exr --compression dwaa:x", "a number"},
      {"in.exr out.exr --compression piz:3", "piz takes no number"},
      {"in.png out.tif --compression dwaa:45", "lzw"},
      {"in.png out.dpx --compression zip", "DPX file has no compression"},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.args);
    const run_result r = run(std::string("render ") + c.args);
    expect_one_error_line(r, c.says);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"in.exr", "in.png"})) << "nothing written";
  }
  // The library's TIFF writer, given an OpenEXR compression, ended the process now and then: many
  // tries, each refused cleanly.
  for (int i = 0; i < 25; ++i)
    ASSERT_EQ(run("render -q in.png out.tif --compression dwaa:45").status, 1) << "try " << i;
  // A data type the format cannot hold is named in a warning with the one written instead.
  const struct {
    const char* args;
    const char* says;
    OIIO::TypeDesc written;
  } types[] = {{"out.jpg -d uint16", "JPEG file cannot hold uint16", OIIO::TypeDesc::UINT8},
               {"out.png -d float", "PNG file cannot hold float", OIIO::TypeDesc::UINT8},
               {"out.exr -d uint8", "OpenEXR file cannot hold uint8", OIIO::TypeDesc::HALF}};
  for (const auto& t : types) {
    SCOPED_TRACE(t.args);
    const run_result r = run(std::string("render in.png ") + t.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(t.says), std::string::npos) << r.err;
    const std::string written = t.written == OIIO::TypeDesc::HALF ? "half" : "uint8";
    EXPECT_NE(r.err.find("written in " + written), std::string::npos) << r.err;
    EXPECT_EQ(load(path(std::string(t.args).substr(0, 7))).spec.format, t.written);
  }
  // Honoured where the format has it: 16 bits in a DPX, the level of a PNG's zip.
  ASSERT_EQ(run("render -q in.png out.dpx -d uint16").status, 0);
  const image_file dpx = load(path("out.dpx"));
  EXPECT_EQ(dpx.spec.format, OIIO::TypeDesc::UINT16);
  EXPECT_EQ(dpx.spec.get_int_attribute("oiio:BitsPerSample"), 16);
  ASSERT_EQ(run("render -q in.png out.png --compression zip:9").status, 0);
}

// A run of @ is a frame field of a sequence, one digit each, like a run of #; in a single file's
// name, or beside a # field, it is a letter.
TEST_F(Render, AtSignsAreAFrameFieldOfASequenceOnly) {
  for (int f : {7, 8})
    save(path("p." + std::to_string(f) + "0.png"), spec_of(5, 3, 3, OIIO::TypeDesc::UINT8),
         pattern(5, 3, 3, 255, false, f));
  const run_result r = run("render -q p.@@.png o.@@@.png --frames 70-80x10");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(load(path("o.070.png")).px, load(path("p.70.png")).px);
  EXPECT_EQ(load(path("o.080.png")).px, load(path("p.80.png")).px);

  save(path("a@2x.png"), spec_of(5, 3, 3, OIIO::TypeDesc::UINT8), pattern(5, 3, 3, 255, false, 3));
  const run_result one = run("render -q a@2x.png out@2x.png");
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(load(path("out@2x.png")).px, load(path("a@2x.png")).px);

  for (int f : {1, 2})
    save(path("b@2x." + std::to_string(f) + ".png"), spec_of(5, 3, 3, OIIO::TypeDesc::UINT8),
         pattern(5, 3, 3, 255, false, f));
  const run_result both = run("render -q b@2x.#.png c@2x.#.png --frames 1-2");
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(load(path("c@2x.2.png")).px, load(path("b@2x.2.png")).px);
}

}  // namespace
