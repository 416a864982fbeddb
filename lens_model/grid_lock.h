// The lock that guards a plug-in's lazy grid build.
//
// On Windows it is a critical section. Elsewhere a small layer over std::mutex provides the same
// four operations (initialize, enter, leave, delete), so critical_section below reads the same on
// both platforms.
#ifndef LENS_MODEL_GRID_LOCK_H
#define LENS_MODEL_GRID_LOCK_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <mutex>
#endif

namespace brax {
namespace platform {

#if defined(_WIN32)

using native_lock = CRITICAL_SECTION;

inline void initialize_lock(native_lock* lock) {
  InitializeCriticalSection(lock);
}
inline void enter_lock(native_lock* lock) {
  EnterCriticalSection(lock);
}
inline void leave_lock(native_lock* lock) {
  LeaveCriticalSection(lock);
}
inline void delete_lock(native_lock* lock) {
  DeleteCriticalSection(lock);
}

#else

// std::mutex is ready once constructed and needs no explicit deletion; the two lifecycle
// operations exist so that the class below is the same on both platforms.
struct native_lock {
  std::mutex mutex;
};

inline void initialize_lock(native_lock*) {}
inline void enter_lock(native_lock* lock) {
  lock->mutex.lock();
}
inline void leave_lock(native_lock* lock) {
  lock->mutex.unlock();
}
inline void delete_lock(native_lock*) {}

#endif

}  // namespace platform

// A lock created with its owner and deleted with it. A thread must not enter it twice (the
// std::mutex layer is not recursive). Not copyable: the native
// lock must not move while it exists.
class critical_section {
 public:
  critical_section() { platform::initialize_lock(&lock_); }
  ~critical_section() { platform::delete_lock(&lock_); }
  critical_section(const critical_section&) = delete;
  critical_section& operator=(const critical_section&) = delete;

  void enter() { platform::enter_lock(&lock_); }
  void leave() { platform::leave_lock(&lock_); }

 private:
  platform::native_lock lock_;
};

// Holds a critical_section from construction to the end of the scope, on every path out of it,
// exceptions included.
class scoped_critical_section {
 public:
  explicit scoped_critical_section(critical_section& section) : section_(section) {
    section_.enter();
  }
  ~scoped_critical_section() { section_.leave(); }
  scoped_critical_section(const scoped_critical_section&) = delete;
  scoped_critical_section& operator=(const scoped_critical_section&) = delete;

 private:
  critical_section& section_;
};

}  // namespace brax

#endif  // LENS_MODEL_GRID_LOCK_H
