// Process-wide settings of the image library.
#include "plates/image_library.h"

#include <string>

#include <OpenImageIO/imageio.h>

namespace ldw {

status limit_image_library_threads(int threads) {
  if (threads < 0)
    return error{"threads must be at least 1 (or 0 for all cores), not " + std::to_string(threads)};
  // "threads" sizes the library's pool and is each file's default; OpenEXR keeps a pool of its own.
  OIIO::attribute("threads", threads);
  OIIO::attribute("exr_threads", threads);
  return {};
}

image_library_threads image_library_thread_settings() {
  image_library_threads t;
  OIIO::getattribute("threads", t.threads);
  OIIO::getattribute("exr_threads", t.exr_threads);
  return t;
}

void restore_image_library_threads(const image_library_threads& saved) {
  OIIO::attribute("threads", saved.threads);
  OIIO::attribute("exr_threads", saved.exr_threads);
}

}  // namespace ldw
