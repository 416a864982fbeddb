// The image library's types behind plates' interface, for plates' own sources (and their tests):
// no header outside plates/ includes this one, so the image library stays plates' own.
#ifndef LDWARP_IMAGE_LIBRARY_TYPES_H
#define LDWARP_IMAGE_LIBRARY_TYPES_H

#include <vector>

#include <OpenImageIO/imageio.h>

#include "pixels/depth.h"
#include "base/image_types.h"
#include "plates/image_io.h"

namespace ldw {

// What image_source keeps of a file: the image library's description of each part written.
struct file_description {
  OIIO::ImageSpec spec;  // the first part: channels, data type, metadata
  // The further parts of a multi-part file, in the file's order (subimages 1, 2, ...), less those
  // left out.
  std::vector<OIIO::ImageSpec> parts;
  // For the first part and each of `parts`: whether the file holds MIP levels below its top, which
  // are made again from the warped top level.
  std::vector<bool> mipmapped;
};

// The description `source` holds; an empty one (no channels, no parts) when it holds none.
const file_description& description_of(const image_source& source);

// The working depth for a file's data type: uint8 gives 8 bits, anything else (uint16 included)
// float, which holds every 16-bit file value exactly.
pixels::Depth default_depth(OIIO::TypeDesc data_type);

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

#endif  // LDWARP_IMAGE_LIBRARY_TYPES_H
