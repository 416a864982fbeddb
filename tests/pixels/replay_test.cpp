// The recorded warp takes the sampler's common case (four pixels inside with one non-zero alpha),
// and the linear sampler's (four pixels inside), by a path of its own at every depth
// (pixels/sampler_lanes.h); every output pixel must still be the sampler's, to the bit, for sources
// where that case holds, where it only nearly holds, and where it fails. The 8 and 16-bit sources
// are the float ones converted (alpha clamped to 0..white, so that equal, unequal and zero alphas
// all occur), plus channels at white.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "pixels/image.h"
#include "pixels/replay.h"
#include "pixels/sampler.h"
#include "pixels/sampler_lanes.h"

namespace {

using ldw::pixels::Depth;
using ldw::pixels::Image;

constexpr int kW = 9, kH = 7;

// One source per kind of alpha, colours of both signs and zeros of both signs.
struct Source {
  const char* name;
  float (*alpha)(int x, int y);
  bool negative_zero_colours = false;  // every colour -0: only a sum from +0 keeps the sign
};

const float kNan = std::numeric_limits<float>::quiet_NaN();

const Source kSources[] = {
    {"opaque", [](int, int) { return 1.0f; }},
    {"one partial alpha", [](int, int) { return 0.375f; }},
    {"varying alpha", [](int x, int y) { return float((x * 3 + y) % 5) / 4.0f; }},
    {"zero alpha", [](int, int) { return 0.0f; }},
    {"zeros of both signs", [](int x, int) { return x % 2 ? -0.0f : 0.0f; }},
    {"alpha above one and negative", [](int x, int y) { return (x + y) % 3 == 0 ? 2.5f : -0.5f; }},
    {"a NaN alpha", [](int x, int y) { return x == 4 && y == 3 ? kNan : 1.0f; }},
    {"opaque, colours -0", [](int, int) { return 1.0f; }, true},
};

Image source_of(const Source& s) {
  Image img(kW, kH, Depth::kFloat);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float colours[] = {0.1f * float(x) - 0.3f, -0.0f, 1e30f, 0.0f, 3.0f / float(y + 1)};
      img.at<PF_PixelFloat>(x, y) =
          PF_PixelFloat{s.alpha(x, y), colours[(x + y) % 5], colours[(x + 2 * y + 1) % 5],
                        colours[(2 * x + y + 2) % 5]};
      if (s.negative_zero_colours) {
        PF_PixelFloat& p = img.at<PF_PixelFloat>(x, y);
        p.red = p.green = p.blue = -0.0f;
      }
    }
  return img;
}

template <class P>
bool same_bits(const P& a, const P& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Replay, EveryPixelIsTheSamplersToTheBitAtEveryDepth) {
  // Positions all over the source and around it: whole pixels, the last row and column (their
  // neighbours outside), fractions near 0 and 1, and random ones.
  ldw::pixels::RecordedPositions rec;
  rec.width = 64;
  rec.height = 40;
  std::mt19937 rng(7);
  std::uniform_int_distribution<PF_Fixed> coord(-2 * 65536, (kW + 1) * 65536);
  const PF_Fixed fractions[] = {0, 1, 32768, 65535};
  for (int i = 0; i < rec.width * rec.height; ++i) {
    PF_Fixed x = coord(rng), y = coord(rng) * kH / kW;
    if (i % 4 == 1) x = (x & ~0xFFFF) | fractions[(i / 4) % 4];
    if (i % 4 == 2) y = (y & ~0xFFFF) | fractions[(i / 8) % 4];
    if (i % 16 == 3) x = (kW - 1) * 65536 + 100;
    if (i % 16 == 5) y = (kH - 1) * 65536 + 100;
    rec.x.push_back(x);
    rec.y.push_back(y);
    rec.sampled.push_back(i % 37 == 0 ? 0 : 1);
  }
  const ldw::pixels::PackedPositions packed(rec);
  for (const Source& s : kSources) {
    for (Depth depth : {Depth::kFloat, Depth::k16, Depth::k8}) {
      Image src = source_of(s);
      if (depth != Depth::kFloat) src = src.converted(depth);
      if (s.negative_zero_colours && depth != Depth::kFloat) {
        // Colours at white instead: the largest products the integer sums hold.
        src.fill_bytes(0xFF);
        if (depth == Depth::k16)
          for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
              src.at<PF_Pixel16>(x, y) = PF_Pixel16{32768, 32768, 32768, 32768};
      }
      ldw::pixels::dispatch(depth, [&](auto tag) {
        using P = typename decltype(tag)::Pixel;
        using ldw::pixels::ReplaySampler;
        for (ReplaySampler sampler : {ReplaySampler::kSubpixel, ReplaySampler::kLinear})
          for (int threads : {1, 3}) {
            Image out(rec.width, rec.height, depth);
            out.fill_bytes(0xCD);
            ldw::pixels::warp_with_positions(*src.get(), depth, packed, &out, threads,
                                             ldw::pixels::Filter::kBilinear, sampler);
            for (int y = 0; y < rec.height; ++y)
              for (int x = 0; x < rec.width; ++x) {
                const std::size_t i = rec.index(x, y);
                P expected{};
                if (rec.sampled[i] != 0 && sampler == ReplaySampler::kLinear)
                  ldw::pixels::linear_sample_with<ldw::pixels::Filter::kBilinear>(
                      *src.get(), rec.x[i], rec.y[i], &expected);
                else if (rec.sampled[i] != 0)
                  ldw::pixels::subpixel_sample(*src.get(), rec.x[i], rec.y[i], &expected);
                ASSERT_TRUE(same_bits(out.at<P>(x, y), expected))
                    << s.name << " at " << x << "," << y << ", " << ldw::pixels::depth_name(depth)
                    << ", threads " << threads << ", linear "
                    << (sampler == ReplaySampler::kLinear);
              }
          }
      });
    }
  }
}

// The float samplers' register forms, each called directly (the replay takes only the one this
// processor runs best): the reference's bits at every position of every source.
TEST(Replay, EveryRegisterFormOfTheFloatSamplerIsTheSamplersToTheBit) {
  using reference_sampler = void (*)(const PF_EffectWorld&, PF_Fixed, PF_Fixed, PF_PixelFloat*);
  const reference_sampler subpixel = ldw::pixels::subpixel_sample<PF_PixelFloat>;
  const reference_sampler linear =
      ldw::pixels::linear_sample_with<ldw::pixels::Filter::kBilinear, PF_PixelFloat>;
  struct Form {
    const char* name;
    __m128 (*sample)(const PF_EffectWorld&, PF_Fixed, PF_Fixed);
    reference_sampler reference;
    bool runs;
  };
  const Form forms[] = {
    {"SSE", ldw::pixels::subpixel_sample_float_lanes, subpixel, true},
    {"linear SSE", ldw::pixels::linear_sample_float_lanes, linear, true},
#if defined(LDW_AVX2_LANES)
    {"AVX2", ldw::pixels::subpixel_sample_float_avx2, subpixel, ldw::pixels::have_avx2_lanes()},
    {"linear AVX2", ldw::pixels::linear_sample_float_avx2, linear, ldw::pixels::have_avx2_lanes()},
#endif
  };
  std::mt19937 rng(11);
  std::uniform_int_distribution<PF_Fixed> coord(-2 * 65536, (kW + 1) * 65536);
  for (const Source& s : kSources) {
    const Image src = source_of(s);
    for (int k = 0; k < 4000; ++k) {
      PF_Fixed x = coord(rng), y = coord(rng) * kH / kW;
      if (k % 5 == 1) x &= ~0xFFFF;  // a whole column: only y has a fraction
      if (k % 5 == 2) y &= ~0xFFFF;
      for (const Form& f : forms) {
        if (!f.runs) continue;
        PF_PixelFloat expected;
        f.reference(*src.get(), x, y, &expected);
        PF_PixelFloat got;
        _mm_storeu_ps(reinterpret_cast<float*>(&got), f.sample(*src.get(), x, y));
        ASSERT_TRUE(same_bits(got, expected))
            << f.name << ", " << s.name << " at (" << x << ", " << y << ") / 65536";
      }
    }
  }
}

}  // namespace
