#include "ofx/render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ofx/host_suites.h"
#include "ofx/host_threads.h"
#include "pixels/depth.h"
#include "pixels/sampler.h"
#include "pixels/sampler_lanes.h"
#include "plates/channel_codec.h"

namespace ldw_ofx {
namespace {

using ldw::pixels::Depth;
using ldw::pixels::Filter;
namespace codecs = ldw::codecs;

// An image fetched from a clip, released on every way out.
class clip_image {
 public:
  clip_image(OfxImageClipHandle clip, OfxTime time, bool required) {
    const OfxStatus s = suites().effect->clipGetImage(clip, time, nullptr, &handle_);
    if (s != kOfxStatOK) {
      handle_ = nullptr;
      if (required) check(s, "fetching the output image");
    }
  }
  ~clip_image() {
    if (handle_ != nullptr) suites().effect->clipReleaseImage(handle_);
  }
  clip_image(const clip_image&) = delete;
  clip_image& operator=(const clip_image&) = delete;
  OfxPropertySetHandle handle() const { return handle_; }

 private:
  OfxPropertySetHandle handle_ = nullptr;
};

enum class sample_kind { u8, u16, f32 };

// What the plug-in reads of an image.
struct image_layout {
  std::uint8_t* data = nullptr;  // the pixel at (bounds.x1, bounds.y1)
  OfxRectI bounds{};
  int row_bytes = 0;
  sample_kind type = sample_kind::u8;
  int channels = 4;
  bool premultiplied = false;
  std::size_t pixel_bytes() const {
    return std::size_t(channels) * (type == sample_kind::u8 ? 1 : type == sample_kind::u16 ? 2 : 4);
  }
  std::uint8_t* at(int x, int y) const {
    return data + std::ptrdiff_t(y - bounds.y1) * row_bytes +
           std::ptrdiff_t(x - bounds.x1) * std::ptrdiff_t(pixel_bytes());
  }
};

image_layout layout_of(OfxPropertySetHandle image, const char* which) {
  const property_set p(image);
  image_layout l;
  l.data = static_cast<std::uint8_t*>(p.get_pointer(kOfxImagePropData));
  const std::array<int, 4> b = p.get_int4(kOfxImagePropBounds);
  l.bounds = OfxRectI{b[0], b[1], b[2], b[3]};
  l.row_bytes = p.get_int(kOfxImagePropRowBytes);
  const std::string depth = p.get_string(kOfxImageEffectPropPixelDepth);
  if (depth == kOfxBitDepthByte)
    l.type = sample_kind::u8;
  else if (depth == kOfxBitDepthShort)
    l.type = sample_kind::u16;
  else if (depth == kOfxBitDepthFloat)
    l.type = sample_kind::f32;
  else
    throw failure(kOfxStatErrUnsupported, std::string("the ") + which + " image is of depth \"" +
                                              depth +
                                              "\"; the plug-in takes byte, short and float");
  const std::string components = p.get_string(kOfxImageEffectPropComponents);
  if (components == kOfxImageComponentRGBA)
    l.channels = 4;
  else if (components == kOfxImageComponentRGB)
    l.channels = 3;
  else
    throw failure(kOfxStatErrUnsupported, std::string("the ") + which + " image has components \"" +
                                              components + "\"; the plug-in takes RGBA and RGB");
  l.premultiplied =
      p.get_string_or(kOfxImageEffectPropPreMultiplication, "") == kOfxImageAlphaPremultiplied;
  if (l.data == nullptr && !is_empty(l.bounds))
    throw failure(kOfxStatFailed, std::string("the ") + which + " image has no pixels");
  return l;
}

int radius_of(Filter f) {
  switch (f) {
    case Filter::kBicubic:
      return ldw::pixels::CatmullRom::kRadius;
    case Filter::kLanczos3:
      return ldw::pixels::Lanczos3::kRadius;
    case Filter::kBilinear:
    default:
      return 1;
  }
}

// Output pixels of `window` (pixels, y up) as layer pixels (y down), within the layer.
OfxRectI layer_window(const layer_geometry& g, const OfxRectI& window) {
  const OfxRectI w{window.x1 - g.layer.x1, g.layer.y2 - window.y2, window.x2 - g.layer.x1,
                   g.layer.y2 - window.y1};
  return intersection(w, OfxRectI{0, 0, int(g.width()), int(g.height())});
}

constexpr OfxRectI kNoReach{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

// Rows [y_begin, y_end) of `window` (layer pixels) grown into `reach`: the least and one past the
// greatest whole pixel of the x and y of the positions sampled.
// One row of `n` positions grown into the bounds (x1, y1, x2, y2): a pixel not sampled takes the
// bounds that change nothing.
inline void scan_row(const PF_Fixed* xs, const PF_Fixed* ys, const std::uint8_t* sampled, int n,
                     int b[4]) {
  for (int x = 0; x < n; ++x) {
    if (sampled[x] == 0) continue;
    const int i = int(std::int64_t(xs[x]) >> 16), j = int(std::int64_t(ys[x]) >> 16);
    b[0] = std::min(b[0], i);
    b[1] = std::min(b[1], j);
    b[2] = std::max(b[2], i + 1);
    b[3] = std::max(b[3], j + 1);
  }
}

#if defined(LDW_AVX2_LANES)
// The same eight pixels at a time, where the processor has AVX2.
[[gnu::target("avx2"), gnu::noinline]] void scan_row_avx2(const PF_Fixed* xs, const PF_Fixed* ys,
                                                          const std::uint8_t* sampled, int n,
                                                          int b[4]) {
  const __m256i none_low = _mm256_set1_epi32(INT32_MAX), none_high = _mm256_set1_epi32(INT32_MIN);
  const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
  __m256i x1 = none_low, y1 = none_low, x2 = none_high, y2 = none_high;
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    std::int64_t flags;
    std::memcpy(&flags, sampled + x, sizeof flags);
    const __m256i s = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(flags));
    const __m256i skip = _mm256_cmpeq_epi32(s, zero);
    // An arithmetic shift: the whole pixel of a 16.16 position, negative ones included.
    const __m256i i =
        _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + x)), 16);
    const __m256i j =
        _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + x)), 16);
    x1 = _mm256_min_epi32(x1, _mm256_blendv_epi8(i, none_low, skip));
    y1 = _mm256_min_epi32(y1, _mm256_blendv_epi8(j, none_low, skip));
    x2 = _mm256_max_epi32(x2, _mm256_blendv_epi8(_mm256_add_epi32(i, one), none_high, skip));
    y2 = _mm256_max_epi32(y2, _mm256_blendv_epi8(_mm256_add_epi32(j, one), none_high, skip));
  }
  alignas(32) int lanes[4][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), x1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), y1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), x2);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3]), y2);
  for (int k = 0; k < 8; ++k) {
    b[0] = std::min(b[0], lanes[0][k]);
    b[1] = std::min(b[1], lanes[1][k]);
    b[2] = std::max(b[2], lanes[2][k]);
    b[3] = std::max(b[3], lanes[3][k]);
  }
  scan_row(xs + x, ys + x, sampled + x, n - x, b);
}
#endif

// Rows [y_begin, y_end) of `window` (layer pixels) grown into `reach`: the least and one past the
// greatest whole pixel of the x and y of the positions sampled.
void scan_reach(const sample_positions& positions, const OfxRectI& window, int y_begin, int y_end,
                OfxRectI* reach) {
  int b[4] = {reach->x1, reach->y1, reach->x2, reach->y2};
  const int n = window.x2 - window.x1;
  for (int y = y_begin; y < y_end; ++y) {
    const PF_Fixed* xs = positions.xs(y) + window.x1;
    const PF_Fixed* ys = positions.ys(y) + window.x1;
    const std::uint8_t* sampled = positions.sampled(y) + window.x1;
#if defined(LDW_AVX2_LANES)
    if (ldw::pixels::have_avx2_lanes()) {
      scan_row_avx2(xs, ys, sampled, n, b);
      continue;
    }
#endif
    scan_row(xs, ys, sampled, n, b);
  }
  *reach = OfxRectI{b[0], b[1], b[2], b[3]};
}

// The reach of the positions sampled in `window` (layer pixels); empty when none is sampled.
// Scanned on the host's threads once for a window and kept with the positions.
OfxRectI reach_of(const sample_positions& positions, const OfxRectI& window) {
  if (auto kept = positions.kept_reaches(window, OfxPointI{0, 0})) return kept->front();
  std::vector<OfxRectI> boxes(host_threads::most_bands(), kNoReach);
  host_threads::run(window.y2 - window.y1, [&](unsigned band, unsigned, int begin, int end) {
    scan_reach(positions, window, window.y1 + begin, window.y1 + end, &boxes[band]);
  });
  OfxRectI all = kNoReach;
  for (const OfxRectI& b : boxes)
    all = OfxRectI{std::min(all.x1, b.x1), std::min(all.y1, b.y1), std::max(all.x2, b.x2),
                   std::max(all.y2, b.y2)};
  positions.keep_reaches(window, OfxPointI{0, 0},
                         std::make_shared<const sample_positions::reaches>(1, all));
  return all;
}

// The layer pixels (y down) that samples at positions of `reach` read: every tap of the filter
// round each position, zero weights included (the sampler looks at them all), within the source's
// part of the layer (the overscan border is transparent).
OfxRectI taps_around(const layer_geometry& g, const OfxRectI& reach, Filter filter) {
  if (reach.x1 >= reach.x2) return OfxRectI{0, 0, 0, 0};
  const int r = radius_of(filter);
  const OfxRectI all{reach.x1 - r + 1, reach.y1 - r + 1, reach.x2 + r, reach.y2 + r};
  const OfxRectI source{g.border_x, g.border_y, g.border_x + (g.source.x2 - g.source.x1),
                        g.border_y + (g.source.y2 - g.source.y1)};
  return intersection(all, source);
}

// The layer pixels the samples of `window` (layer pixels) read.
OfxRectI taps_of(const layer_geometry& g, const sample_positions& positions, const OfxRectI& window,
                 Filter filter) {
  return taps_around(g, reach_of(positions, window), filter);
}

// Layer pixels (y down) as pixels (y up).
OfxRectI pixels_of(const layer_geometry& g, const OfxRectI& r) {
  return OfxRectI{g.layer.x1 + r.x1, g.layer.y2 - r.y2, g.layer.x1 + r.x2, g.layer.y2 - r.y1};
}

// One row of positions from a column on.
struct position_row {
  const PF_Fixed* x;
  const PF_Fixed* y;
  const std::uint8_t* sampled;
};

// Position k of `row` as one of `world`, whose pixel (0, 0) is layer pixel (dx, dy) in 16.16;
// false for a pixel never sampled, or a position far outside, whose sample is the transparent
// pixel.
inline bool shifted(const position_row& row, int k, std::int64_t dx, std::int64_t dy, PF_Fixed* x,
                    PF_Fixed* y) {
  if (row.sampled[k] == 0) return false;
  const std::int64_t sx = row.x[k] - dx, sy = row.y[k] - dy;
  if (sx < INT32_MIN || sx > INT32_MAX || sy < INT32_MIN || sy > INT32_MAX) return false;
  *x = PF_Fixed(sx);
  *y = PF_Fixed(sy);
  return true;
}

// One row of samples: the sampler the host's sampling suites serve for the filter (bilinear
// through the lanes form of the subpixel sampler, the same bits), or, for a source stored
// premultiplied (`Linear`), the linear sampler `ldwarp render` warps such a file's colour with.
template <Filter F, bool Linear, class P>
[[gnu::flatten]] void sample_row(const PF_EffectWorld& world, const position_row& pos,
                                 std::int64_t dx, std::int64_t dy, P* out, int n) {
  for (int k = 0; k < n; ++k) {
    PF_Fixed x, y;
    if (!shifted(pos, k, dx, dy, &x, &y)) {
      out[k] = P{};
    } else if constexpr (Linear && F == Filter::kBilinear) {
      ldw::pixels::linear_sample_lanes(world, x, y, out + k);
    } else if constexpr (Linear) {
      ldw::pixels::linear_sample_with<F>(world, x, y, out + k);
    } else if constexpr (F == Filter::kBilinear) {
      ldw::pixels::subpixel_sample_lanes(world, x, y, out + k);
    } else {
      ldw::pixels::sample_with<F>(world, x, y, out + k);
    }
  }
}

#if defined(LDW_AVX2_LANES)
// The bilinear float row through the AVX2 form of the sampler, the same bits, where the processor
// has it (compiled for AVX2 on its own, and never inlined into code that is not).
template <bool Linear>
[[gnu::target("avx2"), gnu::flatten, gnu::noinline]] void sample_row_float_avx2(
    const PF_EffectWorld& world, const position_row& pos, std::int64_t dx, std::int64_t dy,
    PF_PixelFloat* out, int n) {
  const PF_EffectWorld s = world;
  for (int k = 0; k < n; ++k) {
    PF_Fixed x, y;
    if (!shifted(pos, k, dx, dy, &x, &y))
      out[k] = PF_PixelFloat{};
    else
      _mm_storeu_ps(reinterpret_cast<float*>(out + k),
                    Linear ? ldw::pixels::linear_sample_float_avx2(s, x, y)
                           : ldw::pixels::subpixel_sample_float_avx2(s, x, y));
  }
}
#endif

template <Filter F, bool Linear, class P>
void sample_span(const PF_EffectWorld& world, const position_row& pos, std::int64_t dx,
                 std::int64_t dy, P* out, int n) {
#if defined(LDW_AVX2_LANES)
  if constexpr (F == Filter::kBilinear && std::is_same_v<P, PF_PixelFloat>) {
    if (ldw::pixels::have_avx2_lanes()) {
      sample_row_float_avx2<Linear>(world, pos, dx, dy, out, n);
      return;
    }
  }
#endif
  sample_row<F, Linear>(world, pos, dx, dy, out, n);
}

// One row of `n` world pixels (of its channel type) into the output's channels.
using write_row_fn = void (*)(const void* row, int n, std::uint8_t* out);

// The world's channel of each of the first `Channels` output channels: red, green, blue, alpha.
template <int Channels>
struct output_roles {
  static constexpr int kRoles[4] = {1, 2, 3, 0};
  constexpr const int* begin() const { return kRoles; }
  constexpr const int* end() const { return kRoles + Channels; }
};

// The codec's conversion with the roles of an output of `Channels` channels and what its colour
// goes through known when compiled, so that it is compiled for them: the same arithmetic as with
// roles known only when running, several times as fast.
template <class P, class Out, int Channels, codecs::colour_out Convert>
[[gnu::flatten]] void write_row_as(const void* row, int n, std::uint8_t* out) {
  codecs::world_to_file<codecs::world_codec<P>, codecs::file_codec<Out>>(
      output_roles<Channels>{}, Convert,
      static_cast<const typename ldw::pixels::PixelTraits<P>::Channel*>(row),
      reinterpret_cast<Out*>(out), std::size_t(n));
}

template <class P, class Out, int Channels>
write_row_fn write_row_with(codecs::colour_out convert) {
  switch (convert) {
    case codecs::colour_out::multiply:
      return &write_row_as<P, Out, Channels, codecs::colour_out::multiply>;
    case codecs::colour_out::divide:
      return &write_row_as<P, Out, Channels, codecs::colour_out::divide>;
    case codecs::colour_out::as_is:
    default:
      return &write_row_as<P, Out, Channels, codecs::colour_out::as_is>;
  }
}

template <class P, class Out>
write_row_fn write_row_for(int channels, codecs::colour_out convert) {
  return channels == 4 ? write_row_with<P, Out, 4>(convert) : write_row_with<P, Out, 3>(convert);
}

// One row of `n` source pixels into world pixels, as stored: the codec's conversion with the
// source's layout (RGB or RGBA) known when compiled, so that it is compiled for it (the same
// arithmetic as with a layout known only when running, several times as fast).
using read_row_fn = void (*)(const std::uint8_t* in, void* out, int n);

template <class In, class P, int Channels>
[[gnu::flatten]] void read_row_as(const std::uint8_t* in, void* out, int n) {
  codecs::layout l;
  l.nchannels = Channels;
  for (int k = 0; k < 3; ++k)
    l.colour[k] = k;
  l.alpha = Channels == 4 ? 3 : -1;
  codecs::file_to_world<codecs::file_codec<In>, codecs::world_codec<P>>(
      l, reinterpret_cast<const In*>(in),
      static_cast<typename ldw::pixels::PixelTraits<P>::Channel*>(out), std::size_t(n));
}

template <class In, class P>
read_row_fn read_row_for(int channels) {
  return channels == 4 ? &read_row_as<In, P, 4> : &read_row_as<In, P, 3>;
}

// Everything the tiles of one render window need.
struct window_job {
  const layer_geometry* geometry = nullptr;
  const sample_positions* positions = nullptr;  // null: every pixel transparent
  const image_layout* source = nullptr;
  const image_layout* output = nullptr;
  read_row_fn read_row = nullptr;
  write_row_fn write_row = nullptr;
  Filter filter = Filter::kBilinear;
  // The reach of each tile's positions, as kept from an earlier render of the window; else null,
  // and `made` where each tile puts the reach it scanned.
  const sample_positions::reaches* kept = nullptr;
  sample_positions::reaches* made = nullptr;
};

// The memory of a band of tiles for their worlds, lent by the instance and grown as they need.
class tile_memory {
 public:
  explicit tile_memory(lens_instance& instance) : instance_(instance) {}
  void* at_least(std::size_t bytes) {
    if (!memory_ || memory_->size() < bytes) {
      memory_.reset();
      memory_ = std::make_unique<working_memory>(instance_, bytes);
    }
    return memory_->data();
  }

 private:
  lens_instance& instance_;
  std::unique_ptr<working_memory> memory_;
};

// The source's pixels of `taps` (layer pixels) into `world`, converted as a file's channels are
// converted on the way into the effect (as stored, premultiplied or not); pixels the source image
// does not hold are transparent.
template <class P>
void fill_world(const window_job& job, const OfxRectI& taps, const PF_EffectWorld& world) {
  const layer_geometry& g = *job.geometry;
  const image_layout& src = *job.source;
  const int left = g.layer.x1 + taps.x1;  // the world's first column, in pixels
  for (int r = 0; r < world.height; ++r) {
    P* row = reinterpret_cast<P*>(reinterpret_cast<std::uint8_t*>(world.data) +
                                  std::size_t(r) * std::size_t(world.rowbytes));
    const int y = g.layer.y2 - 1 - (taps.y1 + r);
    int x1 = std::max(left, src.bounds.x1), x2 = std::min(left + world.width, src.bounds.x2);
    if (y < src.bounds.y1 || y >= src.bounds.y2 || x1 >= x2) x1 = x2 = left;
    std::fill(row, row + (x1 - left), P{});
    std::fill(row + (x2 - left), row + world.width, P{});
    if (x1 < x2) job.read_row(src.at(x1, y), row + (x1 - left), x2 - x1);
  }
}

// One tile of the window (output pixels, y up): the source's pixels its samples read converted
// into a world of the band's memory, small enough to stay in the processor's cache while the
// tile's rows sample it; then each row sampled and converted into the output.
template <Filter F, bool Linear, class P>
void render_tile(const window_job& job, int k, const OfxRectI& tile, tile_memory* memory) {
  const layer_geometry& g = *job.geometry;
  const int n = tile.x2 - tile.x1;
  // The tile's columns inside the layer; those outside it stay transparent.
  const int x1 = std::max(tile.x1, g.layer.x1), x2 = std::min(tile.x2, g.layer.x2);
  const sample_positions* positions = job.positions;
  PF_EffectWorld world{};
  OfxRectI taps{0, 0, 0, 0};
  if (positions != nullptr) {
    OfxRectI reach = kNoReach;
    if (job.kept != nullptr) {
      reach = (*job.kept)[std::size_t(k)];
    } else {
      const OfxRectI lt = layer_window(g, tile);
      if (!is_empty(lt)) scan_reach(*positions, lt, lt.y1, lt.y2, &reach);
      if (job.made != nullptr) (*job.made)[std::size_t(k)] = reach;
    }
    taps = taps_around(g, reach, job.filter);
    // Without source pixels to read every sample is the transparent pixel.
    if (is_empty(taps)) positions = nullptr;
  }
  if (positions != nullptr) {
    world.width = taps.x2 - taps.x1;
    world.height = taps.y2 - taps.y1;
    world.rowbytes = A_long(std::size_t(world.width) * sizeof(P));
    world.data = static_cast<PF_PixelPtr>(
        memory->at_least(std::size_t(world.rowbytes) * std::size_t(world.height)));
    fill_world<P>(job, taps, world);
  }

  std::vector<P> row(static_cast<std::size_t>(n));
  const std::int64_t dx = std::int64_t(taps.x1) * 65536, dy = std::int64_t(taps.y1) * 65536;
  bool cleared = false;  // the whole row transparent, from the row before
  for (int y = tile.y1; y < tile.y2; ++y) {
    const int ly = g.layer.y2 - 1 - y;
    if (positions != nullptr && ly >= 0 && ly < g.height() && x1 < x2) {
      // The sampler writes every pixel of its span; the columns beside it are transparent.
      std::fill(row.begin(), row.begin() + (x1 - tile.x1), P{});
      std::fill(row.begin() + (x2 - tile.x1), row.end(), P{});
      const int from = x1 - g.layer.x1;
      const position_row pos{positions->xs(ly) + from, positions->ys(ly) + from,
                             positions->sampled(ly) + from};
      sample_span<F, Linear>(world, pos, dx, dy, row.data() + (x1 - tile.x1), x2 - x1);
      cleared = false;
    } else if (!cleared) {
      std::fill(row.begin(), row.end(), P{});
      cleared = true;
    }
    job.write_row(row.data(), n, job.output->at(tile.x1, y));
  }
}

using tile_fn = void (*)(const window_job&, int, const OfxRectI&, tile_memory*);

template <class P>
tile_fn tiles_for(Filter filter, bool linear) {
  return ldw::pixels::dispatch_filter(filter, [linear](auto tag) -> tile_fn {
    constexpr Filter F = decltype(tag)::kFilter;
    return linear ? &render_tile<F, true, P> : &render_tile<F, false, P>;
  });
}

// Output tiles: a world of the source's pixels one reads stays within the processor's cache.
constexpr int kTileColumns = 256, kTileRows = 16;

// How many tiles `window` (output pixels) has.
int tiles_of(const OfxRectI& window) {
  const int across = (window.x2 - window.x1 + kTileColumns - 1) / kTileColumns;
  const int down = (window.y2 - window.y1 + kTileRows - 1) / kTileRows;
  return across * down;
}

// The window's tiles, row after row of them from its top, taken one after another by the host's
// threads (a thread the system keeps waiting holds up no share of the others').
void run_tiles(lens_instance& instance, const window_job& job, const OfxRectI& window,
               tile_fn tile) {
  const int across = (window.x2 - window.x1 + kTileColumns - 1) / kTileColumns;
  const int tiles = tiles_of(window);
  std::atomic<int> next{0};
  host_threads::run(int(std::min<unsigned>(host_threads::most_bands(), unsigned(tiles))),
                    [&](unsigned, unsigned, int, int) {
                      tile_memory memory(instance);
                      for (int k = next++; k < tiles; k = next++) {
                        // From the window's top: the host's y is up.
                        const int tx = window.x1 + (k % across) * kTileColumns;
                        const int ty = window.y2 - (k / across + 1) * kTileRows;
                        const OfxRectI t{tx, std::max(ty, window.y1),
                                         std::min(tx + kTileColumns, window.x2), ty + kTileRows};
                        tile(job, k, t, &memory);
                      }
                    });
}

template <class T>
struct type_tag {
  using type = T;
};

template <class F>
decltype(auto) dispatch_type(sample_kind t, F&& f) {
  switch (t) {
    case sample_kind::u16:
      return f(type_tag<std::uint16_t>{});
    case sample_kind::f32:
      return f(type_tag<float>{});
    case sample_kind::u8:
    default:
      return f(type_tag<std::uint8_t>{});
  }
}

}  // namespace

void render(lens_instance& instance, OfxPropertySetHandle in_args) {
  const property_set args(in_args);
  const OfxTime time = args.get_double(kOfxPropTime);
  const std::array<int, 4> w = args.get_int4(kOfxImageEffectPropRenderWindow);
  const std::array<double, 2> scale = args.get_double2(kOfxImageEffectPropRenderScale);
  const frame_plan plan = instance.plan(time, OfxPointD{scale[0], scale[1]});
  const layer_geometry& g = plan.geometry;

  const clip_image output(instance.output(), time, true);
  const image_layout out = layout_of(output.handle(), "output");
  window_job job;
  job.geometry = &g;
  job.output = &out;
  job.filter = plan.filter;
  const OfxRectI window = intersection(OfxRectI{w[0], w[1], w[2], w[3]}, out.bounds);
  if (is_empty(window)) return;

  // The working depth of `ldwarp render` for a file of the output's type: 8 bits for 8-bit
  // pixels, float for 16-bit (which float holds exactly) and float ones.
  const Depth depth = out.type == sample_kind::u8 ? Depth::k8 : Depth::kFloat;
  const OfxRectI lw = layer_window(g, window);

  std::shared_ptr<const sample_positions> positions;
  const clip_image source(instance.source(), time, false);
  image_layout src;
  if (!is_empty(lw) && source.handle() != nullptr) {
    src = layout_of(source.handle(), "Source");
    if (src.type != out.type)
      throw failure(kOfxStatErrUnsupported,
                    "the Source and output images differ in depth; the plug-in renders one depth");
    positions = instance.positions(plan);
  }
  // As `ldwarp render` warps a file: colour stored premultiplied is mixed as stored, every channel
  // by the filter's weights alone; straight colour is blended weighted by alpha. Either goes out
  // in the source's convention as it is, and colour without alpha over black where the warp covers
  // a pixel only in part.
  const bool associated = src.premultiplied && src.channels == 4;
  const codecs::colour_out convert =
      out.channels == 4 || associated ? codecs::colour_out::as_is : codecs::colour_out::multiply;
  job.source = &src;
  job.positions = positions.get();
  // The tiles' reaches, kept with the positions for the window's place in the layer.
  std::shared_ptr<const sample_positions::reaches> kept;
  std::shared_ptr<sample_positions::reaches> made;
  const OfxRectI key{window.x1 - g.layer.x1, g.layer.y2 - window.y2, window.x2 - g.layer.x1,
                     g.layer.y2 - window.y1};
  const OfxPointI tiling{kTileColumns, kTileRows};
  if (positions) {
    kept = positions->kept_reaches(key, tiling);
    if (!kept) made = std::make_shared<sample_positions::reaches>(std::size_t(tiles_of(window)));
    job.kept = kept.get();
    job.made = made.get();
  }

  const tile_fn tile = ldw::pixels::dispatch(depth, [&](auto pixel_tag) {
    using P = typename decltype(pixel_tag)::Pixel;
    job.write_row = dispatch_type(out.type, [&](auto out_tag) {
      return write_row_for<P, typename decltype(out_tag)::type>(out.channels, convert);
    });
    if (positions)
      job.read_row = dispatch_type(src.type, [&](auto in_tag) {
        return read_row_for<typename decltype(in_tag)::type, P>(src.channels);
      });
    return tiles_for<P>(plan.filter, associated);
  });
  run_tiles(instance, job, window, tile);
  if (made) positions->keep_reaches(key, tiling, std::move(made));
}

OfxStatus regions_of_interest(lens_instance& instance, OfxPropertySetHandle in_args,
                              OfxPropertySetHandle out_args) {
  const property_set args(in_args);
  const OfxTime time = args.get_double(kOfxPropTime);
  const std::array<double, 2> scale = args.get_double2(kOfxImageEffectPropRenderScale);
  const std::array<double, 4> roi = args.get_double4(kOfxImageEffectPropRegionOfInterest);
  frame_plan plan;
  try {
    plan = instance.plan(time, OfxPointD{scale[0], scale[1]});
  } catch (const failure&) {
    return kOfxStatReplyDefault;
  }
  const layer_geometry& g = plan.geometry;
  const OfxRectI window = layer_window(g, pixel_rect(OfxRectD{roi[0], roi[1], roi[2], roi[3]},
                                                     g.scale_x, g.scale_y, g.pixel_aspect));
  OfxRectD needed{0, 0, 0, 0};
  if (!is_empty(window)) {
    const OfxRectI taps = taps_of(g, *instance.positions(plan), window, plan.filter);
    if (!is_empty(taps)) needed = g.canonical(pixels_of(g, taps));
  }
  property_set(out_args).set_doubles(
      (std::string(kOfxImageClipPropRoI_) + kOfxImageEffectSimpleSourceClipName).c_str(),
      {needed.x1, needed.y1, needed.x2, needed.y2});
  return kOfxStatOK;
}

}  // namespace ldw_ofx
