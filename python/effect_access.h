// The effect module for the Python module: where it lies, the pool of effects that its calls
// render with, and the bound on the image library's threads while a call asks for one.
//
// Concurrency: no lock is held while anything renders. Each call leases an effect of the pool for
// its whole length, so that an effect serves one call at a time (as the shot library requires)
// while calls on other Python threads render at once with effects of their own. The pool only
// grows, to the most calls that ever ran at once; its effects live as long as the process.
#ifndef LDWARP_PYTHON_EFFECT_ACCESS_H
#define LDWARP_PYTHON_EFFECT_ACCESS_H

#include <memory>
#include <string>

#include "shot/shot.h"

namespace ldw_python {

// The effect module this Python module loads: beside it in an installed package, else <build>/bin
// beside <build>/python, or <prefix>/lib/ldwarp of an installed prefix.
std::string effect_module_path();

// An effect of the pool, leased to one call until the lease ends. Taken without the GIL: opening
// an effect (the first calls) loads and sets up the module.
class effect_lease {
 public:
  // An idle effect, or a newly opened one when none is idle; its renders bound to `threads`
  // (0: all cores).
  static ldw::result<effect_lease> take(int threads);
  effect_lease(effect_lease&& other) noexcept = default;
  effect_lease& operator=(effect_lease&& other) noexcept = default;
  // Gives the effect back to the pool.
  ~effect_lease();

  ldw::effect& fx() { return *fx_; }

 private:
  explicit effect_lease(std::unique_ptr<ldw::effect> fx) : fx_(std::move(fx)) {}
  std::unique_ptr<ldw::effect> fx_;
};

// The effect's parameter table (read only; opened once).
const ldw::param_table& parameter_table();

// For its lifetime, with `threads` above 0, bounds the image library's threads as `ldwarp render
// --threads` does. The library's setting is the process's: while several calls hold bounds it is
// the smallest of them, so that no call's reading and writing uses more threads than it asked for
// (a call without a bound then reads and writes with that many too); when the last bound ends the
// setting goes back to what it was before the first, whoever had set it.
class image_library_bound {
 public:
  explicit image_library_bound(int threads);
  ~image_library_bound();
  image_library_bound(const image_library_bound&) = delete;
  image_library_bound& operator=(const image_library_bound&) = delete;

 private:
  int threads_;
};

}  // namespace ldw_python

#endif  // LDWARP_PYTHON_EFFECT_ACCESS_H
