// The one image type of the process: owning storage and the PF_EffectWorld header the effect API
// needs, at one of the three depths (pixels/depth.h).
//
// Pixels are zero (transparent) when created. `rowbytes` may exceed width x bytes per pixel
// (padding at the end of every row); 0 picks the tight value. The header's extent_hint covers the
// whole image, origin_x/y are 0, pix_aspect_ratio 1/1, and it carries its pixel format
// (marked_format). Moving an Image keeps its pixel memory where it is, so a copy of the header
// made before the move still points at the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_api/ae_effect.h"
#include "pixels/depth.h"

namespace ldw {
namespace pixels {

// A PF_EffectWorld this layer made carries a tag in reserved1 and a pixel format in
// reserved_long1; that is the format "PF World Suite" reports for it. A world made elsewhere has
// no format (PF_PixelFormat_INVALID).
void mark_world(PF_EffectWorld* world, PF_PixelFormat format);
PF_PixelFormat marked_format(const PF_EffectWorld* world);
bool is_marked(const PF_EffectWorld* world);

// Zeroed bytes from calloc: a block the size of a frame comes straight from the system as zero
// pages, which are faulted in (and zeroed) by whichever thread first writes them, so a render's
// threads share that work as they write their rows, instead of one thread clearing the whole
// block before anything starts; a block of a frame's size is in huge pages where the system has
// them. Copies are deep; a move keeps the bytes where they are.
class ZeroedBytes {
 public:
  ZeroedBytes() = default;
  // std::bad_alloc when the bytes cannot be had.
  explicit ZeroedBytes(std::size_t size);
  ZeroedBytes(const ZeroedBytes& other);
  ZeroedBytes& operator=(const ZeroedBytes& other);
  ZeroedBytes(ZeroedBytes&& other) noexcept;
  ZeroedBytes& operator=(ZeroedBytes&& other) noexcept;
  ~ZeroedBytes();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

class Image;

// Read-only rows of an image, or of a rectangle of one, in the memory of that image.
struct ImageView {
  int width = 0;
  int height = 0;
  Depth depth = Depth::k8;
  const std::uint8_t* data = nullptr;  // the first pixel of the first row
  std::size_t rowbytes = 0;

  std::size_t pixel_bytes() const { return bytes_per_pixel(depth); }
  const std::uint8_t* byte_row(int y) const { return data + std::size_t(y) * rowbytes; }
  template <class P>
  const P* row(int y) const;
};

class Image {
 public:
  Image() = default;
  // std::invalid_argument for a negative size or rowbytes too small; std::bad_alloc when the
  // storage cannot be had.
  Image(int width, int height, Depth depth, A_long rowbytes = 0);
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  // A deep copy (same size, depth, rowbytes, pixels and reported format).
  Image clone() const;

  bool empty() const { return storage_.empty() && width() == 0; }
  int width() const { return world_.width; }
  int height() const { return world_.height; }
  Depth depth() const { return depth_; }
  A_long rowbytes() const { return world_.rowbytes; }
  std::size_t pixel_bytes() const { return bytes_per_pixel(depth_); }

  PF_EffectWorld* get() { return &world_; }
  const PF_EffectWorld* get() const { return &world_; }

  // Row y as bytes, whatever the depth.
  std::uint8_t* byte_row(int y) {
    return storage_.data() + std::size_t(y) * std::size_t(rowbytes());
  }
  const std::uint8_t* byte_row(int y) const {
    return storage_.data() + std::size_t(y) * std::size_t(rowbytes());
  }

  // Typed pixel access; P must be the pixel type of depth() (PF_Pixel8, PF_Pixel16,
  // PF_PixelFloat), which is checked (std::logic_error otherwise).
  template <class P>
  P* row(int y);
  template <class P>
  const P* row(int y) const;
  template <class P>
  P& at(int x, int y) {
    return row<P>(y)[x];
  }
  template <class P>
  const P& at(int x, int y) const {
    return row<P>(y)[x];
  }

  // The whole image, or the rectangle of `width` x `height` pixels whose top-left pixel is (x, y)
  // (std::out_of_range when it does not lie inside).
  ImageView view() const;
  ImageView view(int x, int y, int width, int height) const;

  // Every pixel set to the given value (the overload of the image's depth must be used).
  void fill(const PF_Pixel8& p);
  void fill(const PF_Pixel16& p);
  void fill(const PF_PixelFloat& p);
  // Every byte of the storage (padding included) set to `byte`, e.g. to see what a render left
  // untouched.
  void fill_bytes(std::uint8_t byte);

  // The same size, depth and pixel values (row padding is not compared).
  bool same_pixels(const Image& other) const;
  // Largest absolute channel difference, in the depth's own units (0..255, 0..32768, floats);
  // +infinity when sizes or depths differ.
  double max_difference(const Image& other) const;

  // A copy of this image at another depth: 8 <-> 16 bits by v * 32768 / 255 and back, rounded to
  // nearest; to float by v / 255 or v / 32768; from float clamped to 0..1 and rounded.
  Image converted(Depth depth) const;

  // What PF_GetPixelFormat reports for this image; tests may override it to hand the effect a
  // world of a format it does not know.
  void set_reported_format(PF_PixelFormat format);
  PF_PixelFormat reported_format() const;

 private:
  void reset_pointers();
  Depth depth_ = Depth::k8;
  ZeroedBytes storage_;
  PF_EffectWorld world_{};
};

// ---- inline definitions ----------------------------------------------------------------------

[[noreturn]] void throw_wrong_pixel_type(Depth image, Depth asked);

template <class P>
P* Image::row(int y) {
  if (PixelTraits<P>::kDepth != depth_) throw_wrong_pixel_type(depth_, PixelTraits<P>::kDepth);
  return reinterpret_cast<P*>(byte_row(y));
}
template <class P>
const P* Image::row(int y) const {
  if (PixelTraits<P>::kDepth != depth_) throw_wrong_pixel_type(depth_, PixelTraits<P>::kDepth);
  return reinterpret_cast<const P*>(byte_row(y));
}
template <class P>
const P* ImageView::row(int y) const {
  if (PixelTraits<P>::kDepth != depth) throw_wrong_pixel_type(depth, PixelTraits<P>::kDepth);
  return reinterpret_cast<const P*>(byte_row(y));
}

}  // namespace pixels
}  // namespace ldw
