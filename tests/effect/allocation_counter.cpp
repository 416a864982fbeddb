#include "tests/effect/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace allocation_counter {
long allocations = 0;
long deallocations = 0;
}  // namespace allocation_counter

void* operator new(std::size_t size) {
  ++allocation_counter::allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  ++allocation_counter::deallocations;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
