// Checks of an image file that the image library's readers do not make themselves: made once the
// file is open, before any pixel is read, and once its pixels have been read. Each returns an
// error whose message names the file and the fault, in the form read_image reports. For plates'
// own sources: it speaks the image library's types.
#ifndef LDWARP_IMAGE_CHECKS_H
#define LDWARP_IMAGE_CHECKS_H

#include <string>

#include <OpenImageIO/imageio.h>

#include "base/result.h"

namespace ldw {

// Farthest a window edge of any plate may lie from the origin, in pixels (2^24). Readers compute
// pixel positions as `origin + row` in 32 bits; a file may claim any origin.
constexpr long long max_image_coordinate = 1LL << 24;

// Before the image library opens the file: a DPX file is as long as its header says (its reader
// fills what is missing with zeros without a word), and the user data its header announces fits in
// it (the reader allocates that much, up to 4 GiB, before it reads a byte of it). Files of other
// formats pass.
status check_before_opening(const std::string& path);

// Once the file is open, before any pixel is read: the data and display windows are non-empty and
// lie, edges included, within +-max_image_coordinate.
status check_before_reading(const OIIO::ImageInput& in, const std::string& path);

// After the pixels have been read: the reader reported nothing (some readers record a failed
// strip as an error and still return success).
status check_after_reading(const OIIO::ImageInput& in, const std::string& path);

}  // namespace ldw

#endif  // LDWARP_IMAGE_CHECKS_H
