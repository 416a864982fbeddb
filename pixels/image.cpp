// The owning image and its header.
#include "pixels/image.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ldw {
namespace pixels {

namespace {
// The tag's address marks the worlds this layer made.
const char kWorldTag = 'w';

// A frame-sized block in pages of 2 MiB where the system offers them on request (transparent huge
// pages): a 4K float frame faults in 64 pages instead of 32,000 and unmaps as quickly. Only whole
// huge pages inside the block are advised, so nothing beside it changes.
void advise_huge_pages(void* block, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // The length of one huge page, 2 MiB. The mask arithmetic below works because it is a power of
  // two, and blocks under four of them (8 MiB) are left alone.
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  if (size < 4 * huge) return;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
  // Rounds the start up and the end down to page boundaries. A block from 3 MiB to 13 MiB gives 4
  // MiB to 12 MiB, so four whole pages are advised.
  const std::uintptr_t begin = (start + huge - 1) & ~(huge - 1);
  const std::uintptr_t end = (start + size) & ~(huge - 1);
  // Advice only: where it is refused the block keeps ordinary pages.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}
}  // namespace

void mark_world(PF_EffectWorld* world, PF_PixelFormat format) {
  // The cast only makes the constant's address fit the field. The tag is recognised by its address
  // and not by its character, and the constant is local to this source file, so the test in
  // is_marked has to stay here too.
  world->reserved1 = const_cast<char*>(&kWorldTag);
  world->reserved_long1 = A_long(format);
}

bool is_marked(const PF_EffectWorld* world) {
  return world != nullptr && world->reserved1 == &kWorldTag;
}

PF_PixelFormat marked_format(const PF_EffectWorld* world) {
  if (!is_marked(world)) return PF_PixelFormat_INVALID;
  return PF_PixelFormat(A_u_long(world->reserved_long1));
}

ZeroedBytes::ZeroedBytes(std::size_t size) {
  // Zero bytes stay a null pointer with size 0, because calloc(0) may return null and would then
  // be taken for a failed allocation.
  if (size == 0) return;
  data_ = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (data_ == nullptr) throw std::bad_alloc();
  size_ = size;
  // Advised before anything writes to the block, so the first faults can already bring in huge
  // pages.
  advise_huge_pages(data_, size);
}

ZeroedBytes::ZeroedBytes(const ZeroedBytes& other) : ZeroedBytes(other.size_) {
  // memcpy must not be given null pointers, even for a length of 0.
  if (size_ != 0) std::memcpy(data_, other.data_, size_);
}

ZeroedBytes& ZeroedBytes::operator=(const ZeroedBytes& other) {
  // The copy is complete before the old bytes are released, so a std::bad_alloc leaves this object
  // as it was. The temporary selects the move assignment, so this does not recurse.
  if (this != &other) *this = ZeroedBytes(other);
  return *this;
}

ZeroedBytes::ZeroedBytes(ZeroedBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
  // Exactly one object may own the block. Without this reset both destructors would free it.
  other.data_ = nullptr;
  other.size_ = 0;
}

ZeroedBytes& ZeroedBytes::operator=(ZeroedBytes&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

ZeroedBytes::~ZeroedBytes() {
  std::free(data_);
}

void ZeroedBytes::clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

void throw_wrong_pixel_type(Depth image, Depth asked) {
  throw std::logic_error(std::string("pixel access of a ") + depth_name(image) + "-bit image as " +
                         depth_name(asked) + "-bit pixels");
}

Image::Image(int width, int height, Depth depth, A_long rowbytes) : depth_(depth) {
  if (width < 0 || height < 0) throw std::invalid_argument("image of negative size");
  const std::size_t tight = std::size_t(width) * bytes_per_pixel(depth);
  if (tight > std::size_t(std::numeric_limits<A_long>::max()))
    throw std::invalid_argument("image too wide for its rowbytes");
  // For 100 pixels at 8 bits the tight value is 400: rowbytes 0 becomes 400, 416 leaves 16 bytes
  // of padding per row, and 399 is refused.
  if (rowbytes == 0) rowbytes = A_long(tight);
  if (rowbytes < 0 || std::size_t(rowbytes) < tight)
    throw std::invalid_argument("rowbytes smaller than a row of pixels");
  storage_ = ZeroedBytes(std::size_t(rowbytes) * std::size_t(height));
  // The deep flag is set for 16 bits and float alike, so it cannot tell them apart; the format
  // written by mark_world does.
  world_.world_flags = PF_WorldFlag_WRITEABLE | (depth != Depth::k8 ? PF_WorldFlag_DEEP : 0);
  world_.rowbytes = rowbytes;
  world_.width = width;
  world_.height = height;
  world_.extent_hint = PF_LRect{0, 0, width, height};
  world_.pix_aspect_ratio = PF_RationalScale{1, 1};
  mark_world(&world_, pixel_format_of(depth));
  reset_pointers();
}

Image::Image(Image&& other) noexcept
    : depth_(other.depth_), storage_(std::move(other.storage_)), world_(other.world_) {
  // The source's header still holds the pointer to the moved pixels. Clearing it leaves the source
  // with size 0 and no data.
  other.world_ = PF_EffectWorld{};
  other.storage_.clear();
  reset_pointers();
}

Image& Image::operator=(Image&& other) noexcept {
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

void Image::reset_pointers() {
  // The header's pointer has to follow storage_, so every constructor, assignment or copy that
  // changes the storage ends here.
  world_.data = storage_.empty() ? nullptr : reinterpret_cast<PF_PixelPtr>(storage_.data());
}

Image Image::clone() const {
  Image copy;
  copy.depth_ = depth_;
  copy.storage_ = storage_;
  copy.world_ = world_;
  // The copied header still points at this image's pixels until this call directs it to the copy's
  // own storage.
  copy.reset_pointers();
  return copy;
}

ImageView Image::view() const {
  return ImageView{width(), height(), depth_, storage_.data(), std::size_t(rowbytes())};
}

ImageView Image::view(int x, int y, int w, int h) const {
  // The sums are made in 64 bits: x = 2147483647 with w = 1 gives 2147483648 and is refused, where
  // an int would overflow.
  if (x < 0 || y < 0 || w < 0 || h < 0 || std::int64_t(x) + w > width() ||
      std::int64_t(y) + h > height())
    throw std::out_of_range("view outside the image");
  const std::uint8_t* first =
      storage_.empty() ? nullptr : byte_row(y) + std::size_t(x) * pixel_bytes();
  // The stride stays that of the whole image, so stepping down a row in the rectangle lands in the
  // same column.
  return ImageView{w, h, depth_, first, std::size_t(rowbytes())};
}

namespace {

template <class P>
void fill_typed(Image& image, const P& p) {
  for (int y = 0; y < image.height(); ++y) {
    // row checks the pixel type, so an overload of the wrong depth throws at the first row, before
    // any pixel is written.
    P* row = image.row<P>(y);
    for (int x = 0; x < image.width(); ++x)
      row[x] = p;
  }
}

}  // namespace

void Image::fill(const PF_Pixel8& p) {
  fill_typed(*this, p);
}
void Image::fill(const PF_Pixel16& p) {
  fill_typed(*this, p);
}
void Image::fill(const PF_PixelFloat& p) {
  fill_typed(*this, p);
}

void Image::fill_bytes(std::uint8_t byte) {
  if (!storage_.empty()) std::memset(storage_.data(), byte, storage_.size());
}

bool Image::same_pixels(const Image& other) const {
  if (width() != other.width() || height() != other.height() || depth_ != other.depth_)
    return false;
  // Only the pixel bytes of a row count, so images with different rowbytes can be equal. The
  // comparison is bitwise: in float, 0.0 and -0.0 differ.
  const std::size_t n = std::size_t(width()) * pixel_bytes();
  for (int y = 0; y < height(); ++y)
    if (n != 0 && std::memcmp(byte_row(y), other.byte_row(y), n) != 0) return false;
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

// One channel from a unit value: an integer channel clamps to [0, white] and rounds (NaN gives 0);
// a float channel keeps the value as it is.
template <class P>
typename PixelTraits<P>::Channel from_unit(double unit) {
  using C = typename PixelTraits<P>::Channel;
  if constexpr (PixelTraits<P>::kInteger) {
    if (!(unit > 0.0)) return 0;  // also NaN
    if (unit >= 1.0) return C(PixelTraits<P>::kWhite);
    // An 8-bit 128 going to 16 bits is 128 / 255 * 32768 = 16448.25, stored as 16448; the way back
    // gives 127.998, which rounds to 128.
    return C(std::lround(unit * PixelTraits<P>::kWhite));
  } else {
    return C(unit);
  }
}

}  // namespace

double Image::max_difference(const Image& other) const {
  if (width() != other.width() || height() != other.height() || depth_ != other.depth_)
    return std::numeric_limits<double>::infinity();
  return dispatch(depth_, [&](auto tag) {
    using P = typename decltype(tag)::Pixel;
    double worst = 0.0;
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) {
        double a[4] = {}, b[4] = {};
        channels(at<P>(x, y), a);
        channels(other.at<P>(x, y), b);
        for (int c = 0; c < 4; ++c) {
          const double d = std::fabs(a[c] - b[c]);
          if (!(d <= worst)) worst = d;  // NaN propagates
        }
      }
    return worst;
  });
}

Image Image::converted(Depth depth) const {
  // The clone keeps rowbytes and the reported format, while a real conversion starts with tight
  // rows and the format of the new depth.
  if (depth == depth_) return clone();
  Image out(width(), height(), depth);
  dispatch(depth_, [&](auto from) {
    using S = typename decltype(from)::Pixel;
    dispatch(depth, [&](auto to) {
      using D = typename decltype(to)::Pixel;
      for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); ++x) {
          double v[4] = {};
          channels(at<S>(x, y), v);
          D& p = out.at<D>(x, y);
          p.alpha = from_unit<D>(v[0] / PixelTraits<S>::kWhite);
          p.red = from_unit<D>(v[1] / PixelTraits<S>::kWhite);
          p.green = from_unit<D>(v[2] / PixelTraits<S>::kWhite);
          p.blue = from_unit<D>(v[3] / PixelTraits<S>::kWhite);
        }
    });
  });
  return out;
}

void Image::set_reported_format(PF_PixelFormat format) {
  // Only the mark changes. Typed access still goes by depth_, and clones and moves carry the new
  // mark along in the header.
  mark_world(&world_, format);
}

PF_PixelFormat Image::reported_format() const {
  return marked_format(&world_);
}

}  // namespace pixels
}  // namespace ldw
