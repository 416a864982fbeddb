// The library's firewall: an exception that escapes the work of a public call becomes its error.
#ifndef LDWARP_GUARDED_H
#define LDWARP_GUARDED_H

#include <exception>
#include <new>

#include "base/result.h"

namespace ldw {

// Runs `work` and returns its result (a result<T> or a status); std::bad_alloc gives the error
// "out of memory" and any other standard exception its what().
template <class F>
auto guarded(F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return error{"out of memory"};
  } catch (const std::exception& e) {
    return error{e.what()};
  }
}

}  // namespace ldw

#endif  // LDWARP_GUARDED_H
