// A solve as `ldwarp solve` names it: its source by file names (chessboard views, an OpenCV
// calibration or a point file) and its choices as the command line's texts.
#ifndef LDWARP_SOLVE_SOLVE_REQUEST_H
#define LDWARP_SOLVE_SOLVE_REQUEST_H

#include <string>
#include <vector>

#include "base/result.h"
#include "solve/lens_solve.h"

namespace ldw::solve {

struct solve_request {
  std::vector<std::string> images;  // views of the chessboard
  std::string chessboard;           // COLSxROWS
  std::string opencv;               // calibration file
  std::string points;               // point pair file
  std::string size;                 // image size WIDTHxHEIGHT, for the points
  std::string filmback;             // WxH in cm
  std::string fit;                  // the free parameters, comma-separated
  std::vector<std::string> params;  // "NAME=VALUE": held values, or where free ones start
};

// The choices parsed, the one source read and fitted. The errors name the command line's options
// (--chessboard, --size, ...); nothing is written.
result<solve_outcome> solve_from(const solve_request& request);

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_SOLVE_REQUEST_H
