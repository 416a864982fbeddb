// Process-wide settings of the image library that reads and writes every file.
#ifndef LDWARP_IMAGE_LIBRARY_H
#define LDWARP_IMAGE_LIBRARY_H

#include "base/result.h"

namespace ldw {

// Bounds the threads of the process's image library (its own pool and each file's decoder and
// encoder threads) to `threads`, for a process that runs one shot at a time with
// effect_options::threads the same (the tool's --threads). Process-wide; 0 restores the library's
// default of all cores; below 0 an error.
status limit_image_library_threads(int threads);

// Under a process-count or address-space limit (farm nodes, containers), and unless
// limit_image_library_threads() chose already, sizes the image library's pools to the threads the
// system still gives: the library does not survive a pool whose threads are refused (it waits for
// ever, or ends the process), where the process pool goes on with fewer. The first read or write
// of a file calls it; it acts once, and does nothing where no limit is in force.
void fit_image_library_threads();

// The library's two thread settings (its pool's and OpenEXR's) as they are now, for a caller that
// bounds them for a while and then puts back what was there, whoever set it.
struct image_library_threads {
  int threads = 0;
  int exr_threads = 0;
};
image_library_threads image_library_thread_settings();
void restore_image_library_threads(const image_library_threads& saved);

}  // namespace ldw

#endif  // LDWARP_IMAGE_LIBRARY_H
