// The public header's depth choice as the pixel layer's depth.
#ifndef LDWARP_FILE_TYPES_H
#define LDWARP_FILE_TYPES_H

#include "pixels/depth.h"
#include "base/image_types.h"

namespace ldw {

inline pixels::Depth pixel_depth_of(image_depth d) {
  switch (d) {
    case image_depth::u8:
      return pixels::Depth::k8;
    case image_depth::u16:
      return pixels::Depth::k16;
    case image_depth::f32:
      return pixels::Depth::kFloat;
  }
  return pixels::Depth::kFloat;
}

}  // namespace ldw

#endif  // LDWARP_FILE_TYPES_H
