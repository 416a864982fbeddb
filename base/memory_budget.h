// How much memory the images of a frame may take: this machine's physical memory, and images
// allocated within a budget, refused with a clear message beyond it.
#ifndef LDWARP_MEMORY_BUDGET_H
#define LDWARP_MEMORY_BUDGET_H

#include <cstddef>
#include <string>

#include "pixels/depth.h"
#include "pixels/image.h"
#include "base/result.h"

namespace ldw {

// Bytes of physical memory of this machine; the budget for the images of one frame.
std::size_t physical_memory_bytes();

// A size in memory as people read it: "126.6 MiB", "1.73 GiB".
std::string size_text(double bytes);

// A transparent black image, or an error when width x height cannot be held within `memory_limit`
// bytes or cannot be allocated.
result<pixels::Image> make_image(int width, int height, pixels::Depth depth,
                                 std::size_t memory_limit);

}  // namespace ldw

#endif  // LDWARP_MEMORY_BUDGET_H
