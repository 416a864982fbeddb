// The recorded warp, on the process pool.
#include "pixels/replay.h"

#include <stdexcept>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "pixels/row_scheduler.h"
#include "pixels/sampler.h"
#include "pixels/sampler_lanes.h"
#include "pixels/thread_pool.h"

namespace ldw {
namespace pixels {

void RecordedPositions::resize(int w, int h) {
  width = w;
  height = h;
  const std::size_t n = std::size_t(w) * std::size_t(h);
  x.resize(n);
  y.resize(n);
  sampled.resize(n);
}

PackedPositions::PackedPositions(const RecordedPositions& recorded)
    : width_(recorded.width), height_(recorded.height) {
  const std::size_t n = std::size_t(width_) * std::size_t(height_);
  if (recorded.x.size() < n || recorded.y.size() < n || recorded.sampled.size() < n)
    throw std::invalid_argument("recorded positions shorter than their size");
  positions_.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    positions_[i] = recorded.sampled[i] != 0 ? Position{recorded.x[i], recorded.y[i]}
                                             : Position{kNowhere, kNowhere};
}

namespace {

#if defined(LDW_AVX2_LANES)
// The float row of the bilinear filter through the AVX2 form of the sampler, the same bits. Never
// inlined: the caller is compiled without AVX2 (clang would inline it into the flattened caller
// and fail in its code generator).
[[gnu::target("avx2"), gnu::flatten, gnu::noinline]] void warp_row_float_avx2(
    const PF_EffectWorld& src, const PackedPositions::Position* pos, PF_PixelFloat* out,
    int width) {
  const PF_EffectWorld s = src;
  float* const o = reinterpret_cast<float*>(out);
  for (int x = 0; x < width; ++x)
    _mm_storeu_ps(o + 4 * x, subpixel_sample_float_avx2(s, pos[x].x, pos[x].y));
}
#endif

// One output row from packed positions. flatten: the sampler is inlined here (as a call per pixel
// it costs as much as the arithmetic), with the source's fields in registers for the whole row.
//
// The bilinear float rows use plain stores: streaming stores, which spare the read of each output
// line before it is written, measured slower here on one thread and no faster on all cores (the
// replay is bound by its arithmetic, not by memory). The filtered rows, dearer by far per pixel,
// stream an aligned row.
template <Filter F, class P>
[[gnu::flatten]] void warp_row(const PF_EffectWorld& src, const PackedPositions::Position* pos,
                               P* out, int width) {
  const PF_EffectWorld s = src;
  if constexpr (F == Filter::kBilinear) {
#if defined(__SSE2__)
    if constexpr (std::is_same_v<P, PF_PixelFloat>) {
#if defined(LDW_AVX2_LANES)
      if (have_avx2_lanes()) {
        warp_row_float_avx2(src, pos, out, width);
        return;
      }
#endif
      float* const o = reinterpret_cast<float*>(out);
      for (int x = 0; x < width; ++x)
        _mm_storeu_ps(o + 4 * x, subpixel_sample_float_lanes(s, pos[x].x, pos[x].y));
      return;
    }
#endif
    // The bilinear filter's common case in SSE lanes (pixels/sampler_lanes.h), the same bits.
    for (int x = 0; x < width; ++x)
      subpixel_sample_lanes(s, pos[x].x, pos[x].y, out + x);
  } else {
#if defined(__SSE2__)
    if constexpr (std::is_same_v<P, PF_PixelFloat>) {
      if ((reinterpret_cast<std::uintptr_t>(out) & 15) == 0) {
        for (int x = 0; x < width; ++x) {
          P p;
          sample_with<F>(s, pos[x].x, pos[x].y, &p);
          _mm_stream_ps(reinterpret_cast<float*>(out + x),
                        _mm_loadu_ps(reinterpret_cast<const float*>(&p)));
        }
        _mm_sfence();
        return;
      }
    }
#endif
    for (int x = 0; x < width; ++x)
      sample_with<F>(s, pos[x].x, pos[x].y, out + x);
  }
}

// One output row from the recorded vectors; a pixel never sampled is made transparent.
template <Filter F, class P>
[[gnu::flatten]] void warp_row(const PF_EffectWorld& src, const RecordedPositions& pos, int y,
                               P* out) {
  const PF_EffectWorld s = src;
  const std::size_t base = pos.index(0, y);
  const PF_Fixed* px = pos.x.data() + base;
  const PF_Fixed* py = pos.y.data() + base;
  const std::uint8_t* sampled = pos.sampled.data() + base;
  for (int x = 0; x < pos.width; ++x) {
    if (sampled[x] != 0)
      sample_with<F>(s, px[x], py[x], out + x);
    else
      out[x] = P{};
  }
}

template <Filter F, class P>
void warp_rows(const PF_EffectWorld& src, const PackedPositions& pos, Image* out, int threads) {
  run_rows(process_pool(), resolve_threads(threads), 0, pos.height(), [&](int y) {
    warp_row<F>(src, pos.row(y), out->row<P>(y), pos.width());
    return 0;
  });
}

template <class P>
void nearest_row(const PF_EffectWorld& src, const PackedPositions::Position* pos, P* out,
                 int width) {
  for (int x = 0; x < width; ++x) {
    // Never sampled: transparent, as in the render (nn_sample would round kNowhere onto a pixel
    // far away, which is outside too, but says so only by accident).
    if (pos[x].x == PackedPositions::kNowhere)
      out[x] = P{};
    else
      nn_sample(src, pos[x].x, pos[x].y, out + x);
  }
}

#if defined(LDW_AVX2_LANES)
// The linear float row of the bilinear filter through the AVX2 form, the same bits; never inlined,
// as warp_row_float_avx2.
[[gnu::target("avx2"), gnu::flatten, gnu::noinline]] void linear_row_float_avx2(
    const PF_EffectWorld& src, const PackedPositions::Position* pos, PF_PixelFloat* out,
    int width) {
  const PF_EffectWorld s = src;
  float* const o = reinterpret_cast<float*>(out);
  for (int x = 0; x < width; ++x)
    _mm_storeu_ps(o + 4 * x, linear_sample_float_avx2(s, pos[x].x, pos[x].y));
}
#endif

// One output row of the linear sampler; bilinear through its lanes (pixels/sampler_lanes.h), the
// same bits.
template <Filter F, class P>
[[gnu::flatten]] void linear_row(const PF_EffectWorld& src, const PackedPositions::Position* pos,
                                 P* out, int width) {
  const PF_EffectWorld s = src;
  if constexpr (F == Filter::kBilinear) {
#if defined(LDW_AVX2_LANES)
    if constexpr (std::is_same_v<P, PF_PixelFloat>) {
      if (have_avx2_lanes()) {
        linear_row_float_avx2(src, pos, out, width);
        return;
      }
    }
#endif
    for (int x = 0; x < width; ++x)
      linear_sample_lanes(s, pos[x].x, pos[x].y, out + x);
  } else {
    for (int x = 0; x < width; ++x)
      linear_sample_with<F>(s, pos[x].x, pos[x].y, out + x);
  }
}

// One output row through `sampler`.
template <Filter F, class P>
void sampled_row(const PF_EffectWorld& src, const PackedPositions::Position* pos, P* out, int width,
                 ReplaySampler sampler) {
  switch (sampler) {
    case ReplaySampler::kNearest:
      nearest_row(src, pos, out, width);
      break;
    case ReplaySampler::kLinear:
      linear_row<F>(src, pos, out, width);
      break;
    case ReplaySampler::kSubpixel:
      warp_row<F>(src, pos, out, width);
      break;
  }
}

template <Filter F, class P>
void warp_rows(const PF_EffectWorld& src, const RecordedPositions& pos, Image* out, int threads) {
  run_rows(process_pool(), resolve_threads(threads), 0, pos.height, [&](int y) {
    warp_row<F>(src, pos, y, out->row<P>(y));
    return 0;
  });
}

template <class Positions>
void warp_into(const PF_EffectWorld& src, Depth depth, const Positions& positions, Image* into,
               Filter filter, int threads) {
  dispatch(depth, [&](auto tag) {
    dispatch_filter(filter, [&](auto filter_tag) {
      warp_rows<decltype(filter_tag)::kFilter, typename decltype(tag)::Pixel>(src, positions, into,
                                                                              threads);
    });
  });
}

}  // namespace

Image warp_with_positions(const Image& src, const RecordedPositions& positions, int threads,
                          Filter filter) {
  const std::size_t n = std::size_t(positions.width) * std::size_t(positions.height);
  if (positions.x.size() < n || positions.y.size() < n || positions.sampled.size() < n)
    throw std::invalid_argument("recorded positions shorter than their size");
  Image out(positions.width, positions.height, src.depth());
  warp_into(*src.get(), src.depth(), positions, &out, filter, threads);
  return out;
}

void warp_with_positions(const PF_EffectWorld& src, Depth depth, const PackedPositions& positions,
                         Image* into, int threads, Filter filter, ReplaySampler sampler) {
  if (into == nullptr || into->width() != positions.width() ||
      into->height() != positions.height() || into->depth() != depth)
    throw std::invalid_argument("the warp's output image has not the positions' size and depth");
  if (sampler == ReplaySampler::kSubpixel) {
    warp_into(src, depth, positions, into, filter, threads);
    return;
  }
  dispatch(depth, [&](auto tag) {
    using P = typename decltype(tag)::Pixel;
    dispatch_filter(filter, [&](auto filter_tag) {
      run_rows(process_pool(), resolve_threads(threads), 0, positions.height(), [&](int y) {
        sampled_row<decltype(filter_tag)::kFilter>(src, positions.row(y), into->row<P>(y),
                                                   positions.width(), sampler);
        return 0;
      });
    });
  });
}

void warp_row_with_positions(const PF_EffectWorld& src, Depth depth,
                             const PackedPositions::Position* pos, void* out, int width,
                             Filter filter, ReplaySampler sampler) {
  dispatch(depth, [&](auto tag) {
    using P = typename decltype(tag)::Pixel;
    dispatch_filter(filter, [&](auto filter_tag) {
      sampled_row<decltype(filter_tag)::kFilter>(src, pos, static_cast<P*>(out), width, sampler);
    });
  });
}

}  // namespace pixels
}  // namespace ldw
