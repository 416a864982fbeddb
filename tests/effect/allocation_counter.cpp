/*
 * Replaces the global allocation operators with malloc-based ones that count their calls; sized
 * deletes forward to the unsized ones, so each is counted once.
 */
#include "tests/effect/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace allocation_counter {
long allocations = 0;
long deallocations = 0;
}  // namespace allocation_counter

void* operator new(std::size_t size) {
  ++allocation_counter::allocations;
  // malloc(0) may return null, which would look like a failure, so an empty request asks for one
  // byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  // Deleting null frees nothing, and counting it would upset the balance with allocations.
  if (p == nullptr) return;
  ++allocation_counter::deallocations;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

// Over-aligned objects (the model keeps its statistics on a cache line of their own) come through
// the aligned forms.
void* operator new(std::size_t size, std::align_val_t align) {
  ++allocation_counter::allocations;
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128.
  const std::size_t rounded = (size + a - 1) / a * a;
  if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t) noexcept {
  if (p == nullptr) return;
  ++allocation_counter::deallocations;
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t align) noexcept {
  operator delete(p, align);
}
