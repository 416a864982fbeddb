// How much memory the images of a frame may take: the room the limits that apply leave this
// process (base/memory_limits.h), and images allocated within a budget, refused with a clear
// message beyond it.
#ifndef LDWARP_MEMORY_BUDGET_H
#define LDWARP_MEMORY_BUDGET_H

#include <cstddef>
#include <string>

#include "pixels/depth.h"
#include "pixels/image.h"
#include "base/result.h"

namespace ldw {

// Bytes of physical memory of this machine.
std::size_t physical_memory_bytes();

// A size in memory as people read it: "48.0 KiB", "126.6 MiB", "1.73 GiB".
std::string size_text(double bytes);

// Memory a piece of work may take, and where that figure comes from.
struct memory_budget {
  memory_budget(std::size_t bytes_allowed = 0, std::string where_from = {})
      : bytes(bytes_allowed), why(std::move(where_from)) {}
  std::size_t bytes;
  // What follows "the 1.2 GiB " in a message: "left under the address-space limit (...)", "a
  // frame's images may take (a third of ...)". Empty: "allowed for it".
  std::string why;

  // A 1/n share of this budget, `who` saying whose ("a frame's images may take").
  memory_budget share(int n, const std::string& who) const;
};

// What the work of this process may take now: half of physical memory (the rest of the machine
// keeps the other half), or the room a tighter limit leaves (memory_limits.h), whichever is less.
memory_budget memory_for_work();
// The same without the room kept for threads not started yet (memory_limit::reserve): for work
// done before any of them, such as parsing a lens file or a job file.
memory_budget memory_for_settings();

// "more than the 1.2 GiB left under ...": how a need beyond `budget` is refused.
std::string beyond_budget_text(const memory_budget& budget);

// A transparent black image, or an error (out_of_memory) when width x height cannot be held
// within the budget or cannot be allocated.
result<pixels::Image> make_image(int width, int height, pixels::Depth depth,
                                 const memory_budget& budget);

}  // namespace ldw

#endif  // LDWARP_MEMORY_BUDGET_H
