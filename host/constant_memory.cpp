// The read-only segments of loaded images, from the dynamic loader's program headers.
#include "host/constant_memory.h"

#if !defined(_WIN32)
#include <link.h>
#endif

namespace ldw_host {

namespace {

#if !defined(_WIN32)
struct Search {
  std::initializer_list<const void*> addresses;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>>* ranges;
};

// Called for each loaded image: keeps its read-only loadable segments when one of its loadable
// segments holds one of the addresses.
int collect(dl_phdr_info* info, std::size_t, void* data) {
  Search& search = *static_cast<Search*>(data);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum && !holds; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr, end = begin + ph.p_memsz;
    for (const void* a : search.addresses)
      holds = holds || (reinterpret_cast<std::uintptr_t>(a) >= begin &&
                        reinterpret_cast<std::uintptr_t>(a) < end);
  }
  if (!holds) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) == 0) {
      const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
      search.ranges->emplace_back(begin, begin + ph.p_memsz);
    }
  }
  return 0;
}
#endif

}  // namespace

ConstantMemory ConstantMemory::of_images_holding(std::initializer_list<const void*> addresses) {
  ConstantMemory m;
#if !defined(_WIN32)
  Search search{addresses, &m.ranges_};
  dl_iterate_phdr(collect, &search);
#else
  (void)addresses;
#endif
  return m;
}

bool ConstantMemory::holds(const void* p, std::size_t n) const {
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
  for (const auto& r : ranges_)
    if (begin >= r.first && begin < r.second && n <= r.second - begin) return true;
  return false;
}

}  // namespace ldw_host
