#include "allocator.h"

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ldw_cli {

void keep_freed_memory_for_frames() {
#if defined(__GLIBC__)
  // Fixed thresholds also end the allocator's own adjustment of them. 32 MiB is the largest block
  // glibc takes from its heap; larger ones (the frame images) are mappings of their own, reused by
  // the shot from frame to frame.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace ldw_cli
