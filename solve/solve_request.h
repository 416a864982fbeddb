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
  int holdout = 0;                  // chessboard views left out of the fit and measured after
  std::string report;               // a report page to write (HTML); empty: none
  std::string report_dir;           // a folder for the report's pictures (PNG) and its data
};

// The name of the request's source as the report's data gives it: "chessboard", "opencv" or
// "points".
const char* source_name(const solve_request& request);

// The choices parsed, the one source read and fitted (less the views held out). The errors name the
// command line's options (--chessboard, --size, ...); nothing is written, the report neither.
result<solve_outcome> solve_from(const solve_request& request);

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_SOLVE_REQUEST_H
