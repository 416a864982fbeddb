/*
 * Works out from image specs alone how many bytes reading takes and how large an encoded file may
 * grow. band_pixels sets the size of a band, rows_per_band makes whole rows of it, and band_bytes
 * and reader_buffer_bytes both count that same band, so a change to the band size moves every
 * estimate with it.
 */
#include "plates/frame_memory.h"

#include <algorithm>

#include "base/memory_budget.h"
#include "plates/file_rows.h"

namespace ldw {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Bytes of the metadata of `spec` as a file would store it: names and values.
std::uint64_t metadata_bytes(const OIIO::ImageSpec& spec) {
  std::uint64_t bytes = 0;
  for (const OIIO::ParamValue& p : spec.extra_attribs) {
    bytes += p.name().size() + 16;
    if (p.type().basetype == OIIO::TypeDesc::STRING) {
      // arraylen is 0 for a plain value, which counts as one string. Strings are measured by their
      // characters and a terminator, as datasize() would count only pointers.
      const std::size_t n = std::size_t(p.nvalues()) * std::size_t(std::max(1, p.type().arraylen));
      for (std::size_t i = 0; i < n; ++i)
        bytes += p.get_ustring_indexed(int(i)).size() + 1;
    } else {
      bytes += p.datasize();
    }
  }
  for (const std::string& name : spec.channelnames)
    bytes += name.size() + 16;
  return bytes;
}

}  // namespace

std::size_t band_pixels(int nchannels, std::size_t sample_bytes) {
  const std::size_t pixel =
      std::size_t(std::max(1, nchannels)) * std::max<std::size_t>(1, sample_bytes);
  // Four float channels take 16 bytes a pixel and give the full 2^20 pixels; 40 take 160 bytes and
  // give 104857. The lower clamp keeps a very wide pixel from giving 0.
  return std::clamp<std::size_t>((std::size_t{16} << 20) / pixel, 1, std::size_t{1} << 20);
}

std::uint64_t band_bytes(const OIIO::ImageSpec& spec, std::size_t sample_bytes) {
  const std::size_t rows =
      std::size_t(rows_per_band(spec, band_pixels(spec.nchannels, sample_bytes)));
  return std::uint64_t(rows) * std::uint64_t(std::max(1, spec.width)) *
         std::uint64_t(std::max(1, spec.nchannels)) * sample_bytes;
}

std::string read_memory::text() const {
  std::string s = size_text(double(total())) + " (the layer " + size_text(double(layer));
  if (plane_count > 0)
    s += ", " + std::to_string(plane_count) + (plane_count == 1 ? " plane" : " planes") +
         " of other channels " + size_text(double(planes));
  return s + ", buffers " + size_text(double(buffers)) + ")";
}

std::uint64_t reader_buffer_bytes(const OIIO::ImageSpec& spec, OIIO::TypeDesc transfer) {
  const std::uint64_t rows =
      std::uint64_t(rows_per_band(spec, band_pixels(spec.nchannels, transfer.size())));
  const std::uint64_t native_row = std::uint64_t(spec.scanline_bytes(true));
  const std::uint64_t ours = band_bytes(spec, transfer.size());
  // The reader's copy of the band as the file stores it, and for a converting read the staging of
  // it once more.
  const bool converts = !spec.channelformats.empty() || spec.format != transfer;
  std::uint64_t theirs = (converts ? 2 : 1) * rows * native_row;
  // libtiff decodes a strip whole into a buffer of its own before rows are handed out.
  const int strip_rows = spec.get_int_attribute("tiff:RowsPerStrip", 0);
  // The height caps the strip: 4000 rows a strip stated in an image of 1080 rows count as 1080.
  if (strip_rows > 0)
    theirs += std::min<std::uint64_t>(std::uint64_t(strip_rows),
                                      std::uint64_t(std::max(1, spec.height))) *
              native_row;
  return ours + theirs;
}

std::uint64_t encoded_bound(const std::vector<OIIO::ImageSpec>& specs) {
  // An empty list still gives 1 MiB. A part of 1080 rows of 15360 bytes adds 33177600 for pixels
  // and 69120 for rows, then its metadata.
  std::uint64_t bound = kMiB;
  for (const OIIO::ImageSpec& spec : specs) {
    const std::uint64_t rows = std::uint64_t(std::max(1, spec.height));
    bound += 2 * rows * std::uint64_t(spec.scanline_bytes(true)) + metadata_bytes(spec) + 64 * rows;
  }
  return bound;
}

}  // namespace ldw
