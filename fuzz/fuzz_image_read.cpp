// Image files into the host: the input is a whole file (EXR, PNG, TIFF, DPX or anything else),
// read through read_image at the depth its length picks. A file either reads into a world of the
// size it declares or is refused with a message.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <OpenImageIO/imageio.h>

#include "plates/image_io.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Worlds up to 64 MiB: enough for every seed, small enough that the fuzzer's memory limit holds.
constexpr std::size_t kMemoryLimit = std::size_t{64} << 20;

std::string temp_base;

// The image library picks its reader by extension first, so the file gets the extension its magic
// number says; anything else is left to the library's sniffing.
const char* extension_for(const std::uint8_t* data, std::size_t size) {
  auto starts = [&](const char* magic, std::size_t n) {
    return size >= n && std::memcmp(data, magic, n) == 0;
  };
  if (starts("\x76\x2f\x31\x01", 4)) return ".exr";
  if (starts("\x89PNG", 4)) return ".png";
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return ".tif";
  if (starts("SDPX", 4) || starts("XPDS", 4)) return ".dpx";
  return ".img";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One thread: the image library's own pool would make runs differ from each other.
  OIIO::attribute("threads", 1);
  OIIO::attribute("exr_threads", 1);
  // scripts/fuzz gives the target a folder of its own: the same name there from run to run keeps
  // the strings the library compares the same, and with them the inputs the fuzzer tries.
  if (const char* own = std::getenv("LDW_FUZZ_DIR")) {
    temp_base = std::string(own) + "/input";
  } else {
    const char* dir = std::getenv("TMPDIR");
    temp_base = std::string(dir != nullptr ? dir : "/tmp") + "/fuzz_image_read." +
                std::to_string(::getpid());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = temp_base + extension_for(data, size);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr);
  check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);

  using ldw::pixels::Depth;
  const std::optional<Depth> depths[] = {std::nullopt, Depth::k8, Depth::k16, Depth::kFloat};
  const std::optional<Depth> depth = depths[size % 4];
  ldw::result<ldw::loaded_image> image = ldw::read_image(path, depth, kMemoryLimit);
  if (image) {
    const ldw::pixels::Image& w = image->world;
    check(w.width() > 0 && w.height() > 0);
    check(std::size_t(w.rowbytes()) >= std::size_t(w.width()) * w.pixel_bytes());
    if (depth) check(w.depth() == *depth);
  } else {
    check(!image.message().empty());
  }
  std::remove(path.c_str());
  return 0;
}
