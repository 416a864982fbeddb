#include "base/memory_budget.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/memory_limits.h"

namespace ldw {

std::size_t physical_memory_bytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::size_t{1} << 32;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

std::string size_text(double bytes) {
  char buf[64];
  if (bytes >= 1024.0 * 1024.0 * 1024.0)
    std::snprintf(buf, sizeof buf, "%.2f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
  else if (bytes >= 1024.0 * 1024.0)
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024.0));
  else
    std::snprintf(buf, sizeof buf, "%.1f KiB", bytes / 1024.0);
  return buf;
}

memory_budget memory_budget::share(int n, const std::string& who) const {
  const char* part = n == 2 ? "half" : n == 3 ? "a third" : n == 4 ? "a quarter" : nullptr;
  const std::string fraction = part ? part : "1/" + std::to_string(n);
  return memory_budget(bytes / std::size_t(n > 0 ? n : 1),
                       who + " (" + fraction + " of the " + size_text(double(bytes)) + " " +
                           (why.empty() ? "allowed" : why) + ")");
}

namespace {

memory_budget memory_left(bool keep_reserve) {
  const std::vector<memory_limit> limits = memory_limits_now();
  memory_limit tightest = limits.front();
  for (memory_limit l : limits) {
    if (!keep_reserve) l.reserve = 0;
    if (l.room() < tightest.room()) tightest = l;
  }
  const std::size_t physical = physical_memory_bytes();
  if (tightest.from == memory_limit::source::physical || physical / 2 <= tightest.room())
    return memory_budget(
        physical / 2, "that is half of the " + size_text(double(physical)) + " of physical memory");
  return memory_budget(std::size_t(tightest.room()), "left under " + tightest.text());
}

}  // namespace

memory_budget memory_for_work() {
  return memory_left(true);
}

memory_budget memory_for_settings() {
  return memory_left(false);
}

std::string beyond_budget_text(const memory_budget& budget) {
  return "more than the " + size_text(double(budget.bytes)) + " " +
         (budget.why.empty() ? "allowed for it" : budget.why);
}

result<pixels::Image> make_image(int width, int height, pixels::Depth depth,
                                 const memory_budget& budget) {
  if (width <= 0 || height <= 0)
    return error{"image size " + std::to_string(width) + " x " + std::to_string(height) +
                 " is empty"};
  // width * height < 2^62 always; the pixel bytes (at most 16) keep the product below 2^66, so
  // divide instead of multiplying to check.
  std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  std::uint64_t bytes_per_pixel = pixels::bytes_per_pixel(depth);
  const std::string image =
      "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
  const std::string needs =
      size_text(static_cast<double>(count) * static_cast<double>(bytes_per_pixel));
  if (count > budget.bytes / bytes_per_pixel)
    return error{image + " is too large for memory: it needs " + needs + " at depth " +
                     pixels::depth_name(depth) + ", " + beyond_budget_text(budget),
                 error_kind::out_of_memory};
  // Within the budget, and the system refused it all the same.
  auto refused = [&] {
    return error{image + " at depth " + std::string(pixels::depth_name(depth)) + " (" + needs +
                     ") could not be allocated: out of memory",
                 error_kind::out_of_memory};
  };
  try {
    return pixels::Image(width, height, depth);
  } catch (const std::bad_alloc&) {
    return refused();
  } catch (const std::length_error&) {
    return refused();
  } catch (const std::invalid_argument&) {
    return refused();  // a row wider than rowbytes can say
  }
}

}  // namespace ldw
