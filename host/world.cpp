// Owning worlds in the three pixel formats.
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "host/host.h"
#include "host/internal.h"

namespace ldw_host {

// Keeps a pixel buffer and the PF_EffectWorld that describes it together, for 8-bit, 16-bit and
// float pixels. The constructor checks the size, allocates zeroed rows and marks the world with
// its pixel format. Each step that gives a world a new buffer ends in reset_pointers, because the
// record's data pointer must follow the storage. Comparison and conversion read pixels as four
// doubles, so one loop serves the three depths. The switches here map a depth to its format, pixel
// size and name, with a fallback for values outside the enum.
PF_PixelFormat pixel_format_of(Depth depth) {
  switch (depth) {
    case Depth::k8:
      return PF_PixelFormat_ARGB32;
    case Depth::k16:
      return PF_PixelFormat_ARGB64;
    case Depth::kFloat:
      return PF_PixelFormat_ARGB128;
  }
  return PF_PixelFormat_INVALID;
}

std::size_t bytes_per_pixel(Depth depth) {
  switch (depth) {
    case Depth::k8:
      return sizeof(PF_Pixel8);
    case Depth::k16:
      return sizeof(PF_Pixel16);
    case Depth::kFloat:
      return sizeof(PF_PixelFloat);
  }
  return 0;
}

const char* depth_name(Depth depth) {
  switch (depth) {
    case Depth::k8:
      return "8";
    case Depth::k16:
      return "16";
    case Depth::kFloat:
      return "float";
  }
  return "?";
}

// Reports a depth mismatch as a logic error that names both sides, such as "pixel access of a
// 16-bit world as 8-bit pixels".
void throw_wrong_pixel_type(Depth world, Depth asked) {
  throw std::logic_error(std::string("pixel access of a ") + depth_name(world) + "-bit world as " +
                         depth_name(asked) + "-bit pixels");
}

// A rowbytes of 0 asks for tightly packed rows; a larger value leaves padding after each row. Ten
// 16-bit pixels need 80 bytes, so rowbytes 96 gives 16 bytes of padding and 79 throws.
World::World(int width, int height, Depth depth, A_long rowbytes) : depth_(depth) {
  if (width < 0 || height < 0) throw std::invalid_argument("world of negative size");
  const std::size_t tight = std::size_t(width) * bytes_per_pixel(depth);
  // Checked before the narrowing to A_long below, which could not hold a larger row size.
  if (tight > std::size_t(std::numeric_limits<A_long>::max()))
    throw std::invalid_argument("world too wide for its rowbytes");
  if (rowbytes == 0) rowbytes = A_long(tight);
  // The sign is tested first: a negative value cast to size_t would become huge and pass the
  // second test.
  if (rowbytes < 0 || std::size_t(rowbytes) < tight)
    throw std::invalid_argument("rowbytes smaller than a row of pixels");
  storage_.assign(std::size_t(rowbytes) * std::size_t(height), 0);
  world_.world_flags = PF_WorldFlag_WRITEABLE | (depth != Depth::k8 ? PF_WorldFlag_DEEP : 0);
  world_.rowbytes = rowbytes;
  world_.width = width;
  world_.height = height;
  world_.extent_hint = PF_LRect{0, 0, width, height};
  world_.pix_aspect_ratio = PF_RationalScale{1, 1};
  mark_host_world(&world_, pixel_format_of(depth));
  reset_pointers();
}

// The record is copied and the source's then cleared, so the moved-from world has no size and no
// pointer into the buffer it gave up.
World::World(World&& other) noexcept
    : depth_(other.depth_), storage_(std::move(other.storage_)), world_(other.world_) {
  other.world_ = PF_EffectWorld{};
  other.storage_.clear();
  reset_pointers();
}

World& World::operator=(World&& other) noexcept {
  // Self-assignment must be skipped, since the steps below would clear the world's own pixels.
  if (this != &other) {
    depth_ = other.depth_;
    storage_ = std::move(other.storage_);
    world_ = other.world_;
    other.world_ = PF_EffectWorld{};
    other.storage_.clear();
    reset_pointers();
  }
  return *this;
}

void World::reset_pointers() {
  world_.data = storage_.empty() ? nullptr : reinterpret_cast<PF_PixelPtr>(storage_.data());
}

// Copies padding and rowbytes along with the pixels. Until reset_pointers runs, the copied record
// still points into the source's buffer.
World World::clone() const {
  World copy;
  copy.depth_ = depth_;
  copy.storage_ = storage_;
  copy.world_ = world_;
  copy.reset_pointers();
  return copy;
}

// Writes width pixels per row and leaves any padding as it was. P must be the pixel type of the
// world's depth.
template <class P>
static void fill_typed(World& w, const P& p) {
  for (int y = 0; y < w.height(); ++y) {
    P* row = w.row<P>(y);
    for (int x = 0; x < w.width(); ++x)
      row[x] = p;
  }
}

void World::fill(const PF_Pixel8& p) {
  fill_typed(*this, p);
}
void World::fill(const PF_Pixel16& p) {
  fill_typed(*this, p);
}
void World::fill(const PF_PixelFloat& p) {
  fill_typed(*this, p);
}

// Unlike fill, this also overwrites the padding between rows.
void World::fill_bytes(std::uint8_t byte) {
  if (!storage_.empty()) std::memset(storage_.data(), byte, storage_.size());
}

// Compares bytes row by row, so differing rowbytes and padding contents don't matter. For float
// pixels this is stricter than numeric equality: 0.0 and -0.0 differ.
bool World::same_pixels(const World& other) const {
  if (width() != other.width() || height() != other.height() || depth_ != other.depth_)
    return false;
  const std::size_t n = std::size_t(width()) * bytes_per_pixel(depth_);
  for (int y = 0; y < height(); ++y) {
    const std::uint8_t* a = storage_.data() + std::size_t(y) * std::size_t(rowbytes());
    const std::uint8_t* b = other.storage_.data() + std::size_t(y) * std::size_t(other.rowbytes());
    if (n != 0 && std::memcmp(a, b, n) != 0) return false;
  }
  return true;
}

namespace {

// Channel values of one pixel as doubles, alpha first.
template <class P>
void channels(const P& p, double out[4]) {
  out[0] = double(p.alpha);
  out[1] = double(p.red);
  out[2] = double(p.green);
  out[3] = double(p.blue);
}

// Values stay in the depth's own units, so white is 255, 32768 or 1.0; converted divides by that
// scale itself.
void pixel_channels(const World& w, int x, int y, double out[4]) {
  switch (w.depth()) {
    case Depth::k8:
      channels(w.at<PF_Pixel8>(x, y), out);
      break;
    case Depth::k16:
      channels(w.at<PF_Pixel16>(x, y), out);
      break;
    case Depth::kFloat:
      channels(w.at<PF_PixelFloat>(x, y), out);
      break;
  }
}

// Full scale of a channel: white.
double white(Depth d) {
  return d == Depth::k8 ? 255.0 : d == Depth::k16 ? 32768.0 : 1.0;
}

// One channel from a unit value: an integer channel clamps to [0, scale] and rounds (NaN gives 0);
// a float channel keeps the value as it is.
template <class C>
C from_unit(double unit, double scale) {
  if (!(unit > 0.0)) return 0;  // also NaN
  // Catches infinity and overbright values before lround, whose result would not fit the channel.
  if (unit >= 1.0) return C(scale);
  // Halves round away from zero: 0.5 at scale 255 is 127.5 and becomes 128.
  return C(std::lround(unit * scale));
}

// Chosen through the channel type in set_channels, so 1.5 or a negative value reaches a float
// world unclamped.
template <>
PF_FpShort from_unit<PF_FpShort>(double unit, double) {
  return PF_FpShort(unit);
}

// Sets a pixel from unit values, alpha first.
template <class P>
void set_channels(P& p, const double unit[4], double scale) {
  using C = decltype(p.alpha);
  p.alpha = from_unit<C>(unit[0], scale);
  p.red = from_unit<C>(unit[1], scale);
  p.green = from_unit<C>(unit[2], scale);
  p.blue = from_unit<C>(unit[3], scale);
}

void set_pixel(World& w, int x, int y, const double unit[4]) {
  const double scale = white(w.depth());
  switch (w.depth()) {
    case Depth::k8:
      set_channels(w.at<PF_Pixel8>(x, y), unit, scale);
      break;
    case Depth::k16:
      set_channels(w.at<PF_Pixel16>(x, y), unit, scale);
      break;
    case Depth::kFloat:
      set_channels(w.at<PF_PixelFloat>(x, y), unit, scale);
      break;
  }
}

}  // namespace

// The largest channel difference in the depth's own units, so one step is 1.0 in an integer world.
// Worlds of different size or depth give infinity; two empty worlds of equal size and depth give
// 0.
double World::max_difference(const World& other) const {
  if (width() != other.width() || height() != other.height() || depth_ != other.depth_)
    return std::numeric_limits<double>::infinity();
  double worst = 0.0;
  for (int y = 0; y < height(); ++y)
    for (int x = 0; x < width(); ++x) {
      double a[4] = {}, b[4] = {};
      pixel_channels(*this, x, y, a);
      pixel_channels(other, x, y, b);
      for (int c = 0; c < 4; ++c) {
        const double d = std::fabs(a[c] - b[c]);
        if (!(d <= worst)) worst = d;  // NaN propagates
      }
    }
  return worst;
}

// Goes through unit values: 8-bit 128 becomes 128/255, times 32768 is 16448.25, stored as 16448. A
// real conversion yields tightly packed rows, while the same depth yields a clone that keeps its
// rowbytes.
World World::converted(Depth depth) const {
  if (depth == depth_) return clone();
  World out(width(), height(), depth);
  const double scale = white(depth_);
  for (int y = 0; y < height(); ++y)
    for (int x = 0; x < width(); ++x) {
      double v[4] = {};
      pixel_channels(*this, x, y, v);
      for (double& c : v)
        c /= scale;
      set_pixel(out, x, y, v);
    }
  return out;
}

// Changes only the mark. The pixels and depth_ stay, so the reported format can differ from the
// actual storage.
void World::set_reported_format(PF_PixelFormat format) {
  mark_host_world(&world_, format);
}

PF_PixelFormat World::reported_format() const {
  return host_world_format(&world_);
}

}  // namespace ldw_host
