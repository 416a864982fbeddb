// Process-wide settings of the image library.
#include "plates/image_library.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <OpenImageIO/imageio.h>

namespace ldw {

status limit_image_library_threads(int threads) {
  if (threads < 0)
    return error{"threads must be at least 1 (or 0 for all cores), not " + std::to_string(threads)};
  // "threads" sizes the library's pool and is each file's default; OpenEXR keeps a pool of its own.
  // The library makes its pool at the number of cores the first time it is asked, and only then
  // resizes it: under a process-count limit the first step alone can be refused, and the library
  // then waits for ever for threads that never started. Told the size beforehand in its variable,
  // it makes the pool at that size. The variable is also its default: 0 puts back the process's.
  static const std::optional<std::string> given = [] {
    const char* v = std::getenv("OPENIMAGEIO_THREADS");
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }();
  if (threads > 0)
    ::setenv("OPENIMAGEIO_THREADS", std::to_string(threads).c_str(), 1);
  else if (given)
    ::setenv("OPENIMAGEIO_THREADS", given->c_str(), 1);
  else
    ::unsetenv("OPENIMAGEIO_THREADS");
  OIIO::attribute("threads", threads);
  OIIO::attribute("exr_threads", threads);
  return {};
}

}  // namespace ldw
