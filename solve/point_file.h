// A file of point pairs: on each line a distorted position and the undistorted position it maps
// to, in layer pixels, "XD YD XU YU" (spaces, tabs or commas between). Blank lines and lines that
// start with '#' are skipped.
#ifndef LDWARP_SOLVE_POINT_FILE_H
#define LDWARP_SOLVE_POINT_FILE_H

#include <istream>
#include <string>
#include <vector>

#include "base/result.h"
#include "solve/lens_fit.h"

namespace ldw::solve {

// A line that does not hold exactly four finite numbers is an error naming `source` and the line.
result<std::vector<point_pair>> read_point_pairs(std::istream& in, const std::string& source);

result<std::vector<point_pair>> read_point_file(const std::string& path);

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_POINT_FILE_H
