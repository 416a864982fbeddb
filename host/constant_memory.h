// The read-only parts of loaded images: where bytes never change while the image is loaded, so that
// a pointer into them stands for its contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace ldw_host {

class ConstantMemory {
 public:
  ConstantMemory() = default;
  // The read-only segments of each loaded image (executable or shared object) that holds one of
  // `addresses`. Empty where the system gives no segment table (Windows).
  static ConstantMemory of_images_holding(std::initializer_list<const void*> addresses);

  // Whether [p, p + n) lies within one read-only segment.
  bool holds(const void* p, std::size_t n) const;

 private:
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges_;  // [begin, end)
};

}  // namespace ldw_host
