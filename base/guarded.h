// The library's firewall: an exception that escapes the work of a public call becomes its error.
#ifndef LDWARP_GUARDED_H
#define LDWARP_GUARDED_H

#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "base/result.h"

namespace ldw {

// Runs `work` and returns its result (a result<T> or a status); std::bad_alloc gives the error
// "out of memory" (out_of_memory) and any other standard exception its what(): of the kind its
// errno gives when it carries one (std::system_error, std::filesystem::filesystem_error, with its
// first path), internal otherwise.
template <class F>
auto guarded(F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return error{"out of memory", error_kind::out_of_memory};
  } catch (const std::filesystem::filesystem_error& e) {
    return file_error(e.what(), e.path1().string(), e.code().value());
  } catch (const std::system_error& e) {
    if (e.code().category() == std::generic_category() ||
        e.code().category() == std::system_category())
      return file_error(e.what(), "", e.code().value());
    return error{e.what(), error_kind::internal};
  } catch (const std::exception& e) {
    return error{e.what(), error_kind::internal};
  }
}

}  // namespace ldw

#endif  // LDWARP_GUARDED_H
