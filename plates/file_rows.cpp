#include "plates/file_rows.h"

#include <algorithm>
#include <cstdint>

namespace ldw {

int rows_per_band(const OIIO::ImageSpec& spec, std::size_t pixels) {
  const std::size_t width = std::size_t(std::max(1, spec.width));
  const std::size_t height = std::size_t(std::max(1, spec.height));
  std::size_t rows = std::clamp<std::size_t>(pixels / width, 1, height);
  if (spec.tile_width > 0 && spec.tile_height > 0) {
    const std::size_t tile = std::size_t(spec.tile_height);
    rows = std::max(tile, rows / tile * tile);
  }
  return int(std::min<std::size_t>(rows, std::size_t(INT32_MAX)));
}

bool read_band(OIIO::ImageInput& in, int part, const OIIO::ImageSpec& spec, int y, int y_end,
               OIIO::TypeDesc transfer, void* buffer, int chbegin, int chend) {
  if (chend < 0) chend = spec.nchannels;
  const bool all = chbegin == 0 && chend == spec.nchannels;
  // Tiles are read as tiles: the library's scanline read of a tiled file ends the process (an
  // integer division by zero in this version).
  if (spec.tile_width > 0)
    return in.read_tiles(part, 0, spec.x, spec.x + spec.width, spec.y + y, spec.y + y_end, spec.z,
                         spec.z + std::max(1, spec.depth), chbegin, chend, transfer, buffer);
  // The converting read stages each call through a buffer of its own of some 64 MiB, allocated,
  // faulted in and copied out again for every band of every frame.
  if (all && spec.channelformats.empty() && spec.format == transfer)
    return in.read_native_scanlines(part, 0, spec.y + y, spec.y + y_end, spec.z, 0, spec.nchannels,
                                    buffer);
  return in.read_scanlines(part, 0, spec.y + y, spec.y + y_end, spec.z, chbegin, chend, transfer,
                           buffer);
}

}  // namespace ldw
