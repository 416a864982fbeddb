// An image's size as the command line gives it, WIDTHxHEIGHT in pixels ("1920x1080"; an upper-case
// X too): `--size` of stmap, grid, overscan and a point file's solve, `--pixels` of map.
#ifndef LDWARP_IMAGE_SIZE_H
#define LDWARP_IMAGE_SIZE_H

#include <string>
#include <utility>

#include "base/result.h"

namespace ldw {

// Width and height, each a whole number from 1 to 999999; the error names `option`.
result<std::pair<int, int>> parse_image_size(const std::string& text,
                                             const std::string& option = "--size");

}  // namespace ldw

#endif  // LDWARP_IMAGE_SIZE_H
