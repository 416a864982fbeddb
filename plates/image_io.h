// Image files in and out of the effect's worlds.
//
// Files are decoded straight into the pixel layer's images (pixels/image.h) and encoded from them:
// four channels per pixel in the order alpha, red, green, blue, colour as the file stores it
// (premultiplied by alpha in a file of associated alpha, straight otherwise). White is 255 at 8
// bits, 32768 at 16 bits (the host's 16-bit white, not 65535) and 1.0 in float.
//
// Conversions, all rounding half away from zero (u is a file value as a fraction of white):
//   8-bit files      u = v / 255          16-bit files   u = v / 65535
//   8-bit world      w = round(255 u)     16-bit world   w = round(32768 u)   (u clamped to 0..1)
// For the common 16-bit case this is w = floor((32768 v + 32767) / 65535) and back
// v = floor((65535 w + 16384) / 32768): world -> file -> world returns every world value unchanged.
// Float files and worlds pass values through unchanged, outside 0..1 included.
//
// Alpha: a file's colour is never divided by its alpha on the way in. A file of associated alpha
// (OpenEXR, DPX, and any other whose reader does not report unassociated alpha, e.g. a TIFF of
// associated ExtraSamples) is warped as stored, every channel mixed linearly (the shot warps it
// with pixels::ReplaySampler::kLinear); a file of straight colour (PNG, TIFF of unassociated
// ExtraSamples) is warped straight. The output stores alpha as its format does: OpenEXR and DPX
// premultiplied, PNG straight, TIFF and the others as the input did (flagged as such); colour is
// multiplied or divided by alpha only where the two differ. A file without alpha gets an opaque
// one, and is written back without, its colour over black (times the warped alpha) where the warp
// covers a pixel only in part.
#ifndef LDWARP_IMAGE_IO_H
#define LDWARP_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pixels/depth.h"
#include "pixels/image.h"
#include "base/image_types.h"
#include "base/overscan.h"
#include "base/result.h"
#include "plates/file_header.h"

namespace ldw {

// The image library's description of a file, which only plates' own sources see
// (plates/image_library_types.h).
struct file_description;

// What a file was, so that an output can be written like it.
struct image_source {
  // The file's own description: channels, data types, metadata, and the further parts of a
  // multi-part file. Never changed once made, so copies share it.
  std::shared_ptr<const file_description> file;
  std::vector<int> colour;           // file channels of red, green, blue, or the one grey channel
  int alpha = -1;                    // file channel of alpha, -1 when there is none
  bool associated = false;           // the file stores colour premultiplied by alpha
  std::vector<std::string> dropped;  // deep parts left out (read_options): not written

  // The first part's data and display windows as the file states them, and its channels' names
  // in the file's order.
  pixel_window data_window() const;
  pixel_window display_window() const;
  std::vector<std::string> channel_names() const;
};

// What an image made from nothing (a grid) is written like: width x height pixels of red, green,
// blue and alpha, in that order, in 8 bits.
image_source plain_rgba8_source(int width, int height);

// The channels that are never blended by default: depth, object or matte IDs and Cryptomatte
// layers. A name matches a channel's whole name or the part after its last '.', ignoring case; a
// name ending in '*' matches every channel one of whose '.'-separated parts begins with the rest
// (`crypto*`: crypto00.R, ViewLayer.CryptoObject01.A); the name `cryptomatte` also matches the
// layers the file's metadata names as Cryptomatte (`cryptomatte_layers`, from
// cryptomatte/<key>/name): the layer itself, or it followed by digits (CryptoObject00.R).
// Channels stored as 32-bit integers are always taken from the nearest sample.
const std::vector<std::string>& default_nearest_channels();
bool is_nearest_channel(const std::string& channel, const std::vector<std::string>& names,
                        const std::vector<std::string>& cryptomatte_layers = {});
// The list a user gives: the names alone, or, when the first begins with '+', the default list
// and the names (each without its '+').
std::vector<std::string> nearest_channels_from(const std::vector<std::string>& given);

// Channels beside colour and alpha (AOVs, depth, IDs, the channels of further parts), up to three
// of one part at a time, as the red, green and blue of a float image of the layer's geometry. Its
// alpha is the weight the subpixel sampler blends with: the file's alpha for straight files, 1
// inside the data window and 0 outside otherwise. A file of associated alpha mixes its planes
// linearly (`linear`), as its colour; a file without alpha multiplies the warped values by the
// warped weight, which puts them over black as its colour. Nearest planes take the nearest pixel
// instead.
struct extra_plane {
  int part = 0;               // 0: the first part (the colour's)
  std::vector<int> channels;  // channel indexes in that part
  bool nearest = false;
  bool linear = false;    // warped through pixels::ReplaySampler::kLinear
  bool multiply = false;  // the warped values are multiplied by the warped weight
  // 32-bit unsigned integer channels, nearest: each slot holds the stored value's bits, never
  // a float's value, and is written back as it is.
  bool integer = false;
  pixels::Image layer;
};

// A file's pixels as the effect's layer. The layer covers the file's data window and its display
// window (the frame the lens belongs to; they differ in an overscan render or a cropped bounding
// box), inside a transparent border of `border` on every side (an overscan render's; none by
// default). Layer pixels outside the data window are transparent.
struct loaded_image {
  pixels::Image world;
  padding border;
  image_source source;
  std::vector<extra_plane> extras;
  padding data;     // the data window's top-left pixel in `world`
  padding display;  // the display window's top-left pixel in `world`
  int display_width = 0, display_height = 0;
  int origin_x = 0, origin_y = 0;  // `world`'s top-left pixel in the file's coordinates
  // The file's own pixels (its data window) within `world`.
  pixels::ImageView plate() const {
    const pixel_window file = source.data_window();
    return world.view(data.x, data.y, file.width, file.height);
  }
  // Whether the layer is exactly the display window (the lens's frame is the layer's).
  bool layer_is_display() const {
    return display.x == 0 && display.y == 0 && display_width == world.width() &&
           display_height == world.height();
  }
};

// The border to decode a file into, for a display window of width x height pixels.
using border_for = std::function<padding(int width, int height)>;

// Reads the first subimage of `path` into an image of `depth`, in the middle of a transparent
// border when `border` is given, as loaded_image describes. Without a depth, an 8-bit file is read
// in 8 bits and any other (16-bit included) in float, which holds every 16-bit file value exactly.
// Each image must fit in `memory_limit` bytes, and the file's images together, with the band of
// file rows they are read through, in eight times that: a file that claims more is refused before
// anything is allocated. Every channel is read: colour and alpha into `world`, the others into
// `extras` (`nearest` names the channels never blended).
//
// `reuse`, when given, holds images of an earlier frame that the caller is done with (a world,
// extra planes' layers): those of the size and depth needed are taken (moved out) and written
// over instead of new ones being allocated and cleared, so that a sequence of frames of one size
// keeps its memory from frame to frame. What they held before never shows.
//
// Every part of a multi-part file is read, each into planes of the one layer at its own data
// window (the layer covers them all); a part that cannot be warped (deep data, a display window of
// its own) is an error naming it, unless `options` leaves deep parts out.
struct reusable_images {
  std::vector<pixels::Image> images;
};
struct read_options {
  bool skip_deep_parts = false;  // deep parts are left out (image_source::dropped names them)
  // A file without windows (not OpenEXR) whose image is its frame with this overscan round it:
  // the display window is the image less the border. Without it, such a file's record
  // `ldwarp:lens` (a render with overscan writes one where the format holds it) says the same.
  std::optional<overscan> frame_overscan;
};

// The windows of the layer read_image makes of `path` with `options`, before any border, without
// decoding its pixels; the errors read_image gives for a file or a part it cannot take.
struct plate_windows {
  pixel_window layer;  // every part's data window and the frame together, in the file's pixels
  pixel_window frame;  // the display window, or the frame that a file without windows holds
  int channels = 0;    // of the first part
};
result<plate_windows> read_plate_windows(const std::string& path, const read_options& options = {});

// The border that `o` adds round a frame, given the image with it, `width` x `height`; an error
// when no frame gives that image.
result<padding> border_within(const overscan& o, int width, int height);

// Whether files of `path`'s format keep data and display windows apart (OpenEXR).
bool holds_windows(const std::string& path);
result<loaded_image> read_image(
    const std::string& path, std::optional<pixels::Depth> depth, std::size_t memory_limit,
    const border_for& border = nullptr,
    const std::vector<std::string>& nearest = default_nearest_channels(),
    reusable_images* reuse = nullptr, const read_options& options = {});

// A warped extra plane for write_image: the plane as read, and its warp of the image's size.
struct warped_plane {
  const extra_plane* plane = nullptr;
  pixels::ImageView view;
};

// What an output adds to the description of the file it is written like.
struct output_extras {
  std::string compression;                                      // empty: the input's
  std::vector<std::pair<std::string, std::string>> attributes;  // string metadata, NAME = VALUE
};

// Writes `image` to `path` with the channels, metadata and data type of `like` (another data type
// when `type` is not as_input), the tag Software = `software` and `extras`. The image's
// top-left pixel lies at (origin_x, origin_y) of the input's data window: an image larger than the
// input by overscan has a negative origin and keeps the input's display window. With `planes` (or
// further parts in `like`) every channel of every part is written, by name, in the file's order,
// each of its own data type. The write is atomic (shot/atomic_write.h). `turn`, when given, lets
// several writes side by side reach the disk and take their names in an order (write_turn).
struct write_turn;
status write_image(const std::string& path, const pixels::ImageView& image,
                   const image_source& like, file_type type, const std::string& software,
                   int origin_x = 0, int origin_y = 0, const output_extras& extras = {},
                   const std::vector<warped_plane>& planes = {}, const write_turn* turn = nullptr);

// Where a write waits for its turn, every member optional. The file is encoded in memory first,
// and `encoded` runs once that is over, done or failed: the image and planes are not read after
// it. Then `before_bytes` runs, before its first byte goes to the disk, `bytes_done` once they all
// have or the write failed before that (false), and `before_commit` once the complete file is
// closed under its temporary name, before it takes its own. An error of `before_bytes` or
// `before_commit` abandons the write, which removes the temporary.
struct write_turn {
  std::function<void()> encoded;
  std::function<status()> before_bytes;
  std::function<void(bool written)> bytes_done;
  std::function<status()> before_commit;
};
inline status write_image(const std::string& path, const pixels::Image& image,
                          const image_source& like, file_type type, const std::string& software,
                          int origin_x = 0, int origin_y = 0) {
  return write_image(path, image.view(), like, type, software, origin_x, origin_y);
}

// Whether a file of `path`'s format has the compression `compression` ("name" or "name:N"; empty:
// the input's); the error names the format's choices. Formats of which the table knows nothing
// are not checked.
status check_writer_options(const std::string& path, const std::string& compression);
// What a file of `path`'s format is written in when it cannot hold `type` ("" when it can), as a
// warning says it.
std::string data_type_note(const std::string& path, file_type type);

// Whether files of `path`'s format hold 32-bit float channels; the error says why not.
status check_float_format(const std::string& path);

// Writes float channels (`channels` per pixel, rows without padding) to `path` as a float image
// with the given channel names; for STMaps.
status write_float_image(const std::string& path, int width, int height,
                         const std::vector<std::string>& channel_names, const float* pixels,
                         const std::string& software);

}  // namespace ldw

#endif  // LDWARP_IMAGE_IO_H
