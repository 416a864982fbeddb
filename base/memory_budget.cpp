/*
 * Measures physical memory, puts sizes into words for messages, and allocates an image only when
 * its pixels fit a byte limit. make_image reports a size over the limit and a failed allocation
 * with the same error, so callers have one case to handle.
 */
#include "base/memory_budget.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace ldw {

std::size_t physical_memory_bytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 when it cannot tell; 4 GiB is assumed then.
  if (pages <= 0 || page_size <= 0) return std::size_t{1} << 32;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

std::string size_text(double bytes) {
  char buf[64];
  if (bytes >= 1024.0 * 1024.0 * 1024.0)
    std::snprintf(buf, sizeof buf, "%.2f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
  else
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return buf;
}

result<pixels::Image> make_image(int width, int height, pixels::Depth depth,
                                 std::size_t memory_limit) {
  // This must come before the casts below, where a negative side would turn into a huge unsigned
  // number.
  if (width <= 0 || height <= 0)
    return error{"image size " + std::to_string(width) + " x " + std::to_string(height) +
                 " is empty"};
  // width * height < 2^62 always; the pixel bytes (at most 16) keep the product below 2^66, so
  // divide instead of multiplying to check.
  std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  std::uint64_t bytes_per_pixel = pixels::bytes_per_pixel(depth);
  auto too_large = [&] {
    return error{"image of " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is too large for memory: it needs " +
                     size_text(static_cast<double>(count) * static_cast<double>(bytes_per_pixel)) +
                     " at depth " + pixels::depth_name(depth) + ", and " +
                     size_text(double(memory_limit)) + " are available for it",
                 error_kind::out_of_memory};
  };
  // Rounding the quotient down loses nothing for whole pixels: with 1000 bytes and 16 per pixel it
  // is 62, so 62 pixels (992 bytes) pass and 63 (1008 bytes) are refused.
  if (count > memory_limit / bytes_per_pixel) return too_large();
  try {
    return pixels::Image(width, height, depth);
  } catch (const std::bad_alloc&) {
    return too_large();
  } catch (const std::length_error&) {
    return too_large();
  } catch (const std::invalid_argument&) {
    return too_large();  // a row wider than rowbytes can say
  }
}

}  // namespace ldw
