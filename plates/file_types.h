// The public header's depth and file-type choices as the pixel layer's and the image files' types.
#ifndef LDWARP_FILE_TYPES_H
#define LDWARP_FILE_TYPES_H

#include "pixels/depth.h"
#include "plates/image_io.h"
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

// UNKNOWN for as_input: the data type of the image the output is written like.
inline OIIO::TypeDesc oiio_type_of(file_type t) {
  switch (t) {
    case file_type::as_input:
      return OIIO::TypeDesc::UNKNOWN;
    case file_type::uint8:
      return OIIO::TypeDesc::UINT8;
    case file_type::uint16:
      return OIIO::TypeDesc::UINT16;
    case file_type::half:
      return OIIO::TypeDesc::HALF;
    case file_type::float32:
      return OIIO::TypeDesc::FLOAT;
  }
  return OIIO::TypeDesc::UNKNOWN;
}

}  // namespace ldw

#endif  // LDWARP_FILE_TYPES_H
