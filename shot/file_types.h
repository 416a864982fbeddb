// The public header's depth and file-type choices as the image files' own types.
#ifndef LDWARP_FILE_TYPES_H
#define LDWARP_FILE_TYPES_H

#include "shot/image_io.h"
#include "shot/shot.h"

namespace ldw {

inline world_depth world_depth_of(image_depth d) {
  switch (d) {
    case image_depth::u8:
      return world_depth::u8;
    case image_depth::u16:
      return world_depth::u16;
    case image_depth::f32:
      return world_depth::f32;
  }
  return world_depth::f32;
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
