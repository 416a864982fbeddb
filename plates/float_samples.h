// Image samples as float, converted as the image library's reads convert them (integer samples as
// fractions of their type's largest value): the same pixels give the same values read from a file
// as converted in memory.
#ifndef LDWARP_FLOAT_SAMPLES_H
#define LDWARP_FLOAT_SAMPLES_H

#include <cstddef>
#include <string>
#include <vector>

#include "base/image_types.h"
#include "base/result.h"

namespace ldw {

// `channels` samples a pixel, interleaved, rows unpadded.
struct float_pixels {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<float> samples;
};

// Every channel of the first part of `path` (its data window) as float. The error reads
// "cannot read image "PATH"" with the image library's reason.
result<float_pixels> read_float_pixels(const std::string& path);

// `count` samples of `type` from `samples` into `out` as float (as_input is taken as float32).
void samples_to_float(file_type type, const void* samples, std::size_t count, float* out);

}  // namespace ldw

#endif  // LDWARP_FLOAT_SAMPLES_H
