// "PF World Suite" 2: worlds the effect makes, and the pixel format of any world.
#include <cstddef>
#include <cstdlib>

#include "host/served_suites.h"
#include "pixels/image.h"

namespace ldw_host {
namespace {

// Creates, frees and identifies worlds through a function table. new_world makes one block hold
// all rows, keeps its address in reserved0 for dispose_world to free, and marks the record with
// its format. That mark is what the other two functions check before they accept a world.
PF_Err new_world(PF_ProgPtr, A_long width, A_long height, PF_Boolean clear_pix,
                 PF_PixelFormat format, PF_EffectWorld* world) {
  if (world == nullptr || width < 0 || height < 0) return PF_Err_BAD_CALLBACK_PARAM;
  ldw::pixels::Depth depth;
  if (!ldw::pixels::depth_of_format(format, &depth)) return PF_Err_BAD_CALLBACK_PARAM;
  const std::size_t bpp = ldw::pixels::bytes_per_pixel(depth);
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * bpp;
  // An empty world still requests one byte, because a zero-size allocation may return null and
  // would be taken for lack of memory.
  void* memory =
      clear_pix ? std::calloc(1, bytes == 0 ? 1 : bytes) : std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) return PF_Err_OUT_OF_MEMORY;
  *world = PF_EffectWorld{};
  world->reserved0 = memory;
  world->data = static_cast<PF_PixelPtr>(memory);
  world->world_flags = PF_WorldFlag_WRITEABLE | (bpp > 4 ? PF_WorldFlag_DEEP : 0);
  world->rowbytes = A_long(std::size_t(width) * bpp);
  world->width = width;
  world->height = height;
  world->extent_hint = PF_LRect{0, 0, width, height};
  world->pix_aspect_ratio = PF_RationalScale{1, 1};
  ldw::pixels::mark_world(world, format);
  return PF_Err_NONE;
}

// Clearing the record after the free makes a second call on it fail, since reserved0 is then null.
PF_Err dispose_world(PF_ProgPtr, PF_EffectWorld* world) {
  if (world == nullptr || ldw::pixels::marked_format(world) == PF_PixelFormat_INVALID ||
      world->reserved0 == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  std::free(world->reserved0);
  *world = PF_EffectWorld{};
  return PF_Err_NONE;
}

// The format is written before the mark is checked, so the output changes even when an unmarked
// world returns an error.
PF_Err get_pixel_format(const PF_EffectWorld* world, PF_PixelFormat* format) {
  if (world == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *format = ldw::pixels::marked_format(world);
  if (!ldw::pixels::is_marked(world)) return PF_Err_BAD_CALLBACK_PARAM;  // not the host's
  return PF_Err_NONE;
}

}  // namespace

// Entries are positional and must keep the member order of PF_WorldSuite2.
const PF_WorldSuite2 kWorldSuite = {new_world, dispose_world, get_pixel_format};

}  // namespace ldw_host
