// The lens file a solve writes: a JSON object of effect parameter values by name, as
// `ldwarp render --lens` and `ldwarp stmap --lens` read it.
#ifndef LDWARP_SOLVE_LENS_FILE_H
#define LDWARP_SOLVE_LENS_FILE_H

#include <string>

#include "base/result.h"
#include "solve/lens_parameters.h"

namespace ldw::solve {

// The filmback, the five coefficients and the centre offset, in that order, each with the 17
// significant digits that give back the same double. The distortion mode is left to the render.
std::string lens_json(const lens& l);

// Writes lens_json to `path` atomically: a complete file or none, and an existing file is left as
// it was when the write fails.
status write_lens_file(const std::string& path, const lens& l);

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_LENS_FILE_H
