// Test plates for the OpenFX plug-in's tests, and the image files and `ldwarp` runs they are held
// against.
#ifndef TESTS_OFX_PLATES_H
#define TESTS_OFX_PLATES_H

#include <string>
#include <vector>

#include "test_host.h"

namespace ofx_test {

// A plate of seeded pseudo-random pixels with every kind of alpha a lens meets: an opaque band
// (the sampler's equal-alpha case), a band of random alpha, transparent pixels with colour under
// them, and, in float, colour above white. `premultiplied` stores colour times alpha.
plate make_plate(int width, int height, int channels, sample_type type, unsigned seed,
                 bool premultiplied = false);

// Writes `p` as an image file of its type (PNG for 8 and 16 bits, OpenEXR or TIFF for float):
// straight alpha unless the format stores it premultiplied (OpenEXR).
void write_plate(const std::string& path, const plate& p);
// Reads an image file as stored: its type, its channels, rows from the top.
plate read_plate(const std::string& path);

// Runs `ldwarp` with `args` (quoted for the shell) in `folder`; its exit status, and its standard
// error in *err.
int run_ldwarp(const std::string& folder, const std::string& args, std::string* err);

// The first difference between two plates ("" when they are the same bytes): size, layout, or the
// pixel and channel with both values.
std::string first_difference(const plate& expected, const plate& actual);

}  // namespace ofx_test

#endif  // TESTS_OFX_PLATES_H
