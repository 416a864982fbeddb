// What a file takes in memory to read and to write, counted before any of it is allocated: the
// layer, every plane of other channels of every part, our bands of rows and the codecs' own
// buffers; and the bound an encoded file stays within. For plates' own sources: it speaks the image
// library's types.
#ifndef LDWARP_FRAME_MEMORY_H
#define LDWARP_FRAME_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

namespace ldw {

// Pixels of a band of rows converted at a time between a file's layout and the effect's: 2^20
// (a 4K plate in 4 bands), fewer when a pixel of `sample_bytes`-byte samples of every channel
// is wide, so that a band stays within 16 MiB; at least one.
std::size_t band_pixels(int nchannels, std::size_t sample_bytes);

// Bytes of a band of rows_per_band(spec, band_pixels(...)) rows of every channel of `spec`.
std::uint64_t band_bytes(const OIIO::ImageSpec& spec, std::size_t sample_bytes);

// What reading a file holds at its peak.
struct read_memory {
  std::uint64_t layer = 0;   // the effect's layer of colour and alpha
  std::uint64_t planes = 0;  // the planes of the other channels, every part's
  std::size_t plane_count = 0;
  std::uint64_t buffers = 0;  // our bands of rows and the reader's own
  std::uint64_t total() const { return layer + planes + buffers; }
  // "5.53 GiB (the layer 16.0 MiB, 341 planes of other channels 5.33 GiB, buffers 1.02 GiB)".
  std::string text() const;
};

// The buffers the image library's reader of `spec` holds beside ours while a band of
// `transfer`-typed samples is read: its copy of the band before conversion, a TIFF strip as its
// library decodes it whole, and the staging of a converting read.
std::uint64_t reader_buffer_bytes(const OIIO::ImageSpec& spec, OIIO::TypeDesc transfer);

// The largest an encoded file of the parts `specs` may grow to: twice their raw pixels (no codec
// we write with grows data that much: a pixel that does not compress is stored as it is, or
// nearly) and their metadata, plus 64 bytes a row for offsets, padding and framing, and 1 MiB.
std::uint64_t encoded_bound(const std::vector<OIIO::ImageSpec>& specs);

}  // namespace ldw

#endif  // LDWARP_FRAME_MEMORY_H
