// Image files in and out of the effect's worlds.
//
// Files are decoded straight into the pixel layer's images (pixels/image.h) and encoded from them:
// straight (not premultiplied) colour, four channels per pixel in the order alpha, red, green,
// blue. White is 255 at 8 bits, 32768 at 16 bits (the host's 16-bit white, not 65535) and 1.0 in
// float.
//
// Conversions, all rounding half away from zero (u is a file value as a fraction of white):
//   8-bit files      u = v / 255          16-bit files   u = v / 65535
//   8-bit world      w = round(255 u)     16-bit world   w = round(32768 u)   (u clamped to 0..1)
// For the common 16-bit case this is w = floor((32768 v + 32767) / 65535) and back
// v = floor((65535 w + 16384) / 32768): world -> file -> world returns every world value unchanged.
// Float files and worlds pass values through unchanged, outside 0..1 included.
//
// Alpha: a file whose convention is associated alpha (OpenEXR, associated TIFF) is divided by its
// alpha on the way in (colour 0 where alpha is 0) and multiplied by it on the way out; files that
// store straight colour (PNG, TIFF with unassociated alpha, ...) are passed through. A file without
// alpha gets an opaque one, and is written back without.
#ifndef LDWARP_IMAGE_IO_H
#define LDWARP_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "pixels/depth.h"
#include "pixels/image.h"
#include "shot/overscan.h"
#include "shot/result.h"

namespace ldw {

// What a file was, so that an output can be written like it.
struct image_source {
  OIIO::ImageSpec spec;              // the file's own description: channels, data type, metadata
  std::vector<int> colour;           // file channels of red, green, blue, or the one grey channel
  int alpha = -1;                    // file channel of alpha, -1 when there is none
  bool associated = false;           // the file stores colour premultiplied by alpha
  std::vector<std::string> dropped;  // channels that are neither colour nor alpha
};

struct loaded_image {
  // The file's pixels, inside a transparent border of `border` on every side (the layer of an
  // overscan render; none by default).
  pixels::Image world;
  padding border;
  image_source source;
  // The file's own pixels within `world`.
  pixels::ImageView plate() const {
    return world.view(border.x, border.y, source.spec.width, source.spec.height);
  }
};

// The working depth for a file's data type: uint8 gives 8 bits, uint16 16 bits, anything else
// float.
pixels::Depth default_depth(OIIO::TypeDesc file_type);

// The border to decode a file of width x height pixels into.
using border_for = std::function<padding(int width, int height)>;

// Reads the first subimage of `path` into an image of `depth` (default_depth() when empty), in the
// middle of a transparent border when `border` is given. The image alone must fit in
// `memory_limit` bytes.
// `reuse`, when given and of the world's size and depth, becomes the world instead of a new one
// (every pixel is written again), so that a shot reads frame after frame into the same memory.
result<loaded_image> read_image(const std::string& path, std::optional<pixels::Depth> depth,
                                std::size_t memory_limit, const border_for& border = nullptr,
                                pixels::Image* reuse = nullptr);

// Writes `image` to `path` with the channels, metadata and data type of `like` (another data type
// when `file_type` is not UNKNOWN), and the tag Software = `software`. The image's top-left pixel
// lies at (origin_x, origin_y) of the input's data window: an image larger than the input by
// overscan has a negative origin and keeps the input's display window. The write is atomic
// (shot/atomic_write.h). `before_commit`, when given, runs once the file is complete under its
// temporary name and before it takes `path`: its error abandons the write (several frames written
// at once still land in order, and none after a failed one).
status write_image(const std::string& path, const pixels::ImageView& image,
                   const image_source& like, OIIO::TypeDesc file_type, const std::string& software,
                   int origin_x = 0, int origin_y = 0,
                   const std::function<status()>& before_commit = nullptr);
inline status write_image(const std::string& path, const pixels::Image& image,
                          const image_source& like, OIIO::TypeDesc file_type,
                          const std::string& software, int origin_x = 0, int origin_y = 0) {
  return write_image(path, image.view(), like, file_type, software, origin_x, origin_y);
}

// Writes float channels (`channels` per pixel, rows without padding) to `path` as a float image
// with the given channel names; for STMaps.
status write_float_image(const std::string& path, int width, int height,
                         const std::vector<std::string>& channel_names, const float* pixels,
                         const std::string& software);

}  // namespace ldw

#endif  // LDWARP_IMAGE_IO_H
