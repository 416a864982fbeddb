#include "plates/bounded_memory_file.h"

#include <cerrno>

#include <unistd.h>

namespace ldw {

bounded_memory_file::bounded_memory_file(int fd, std::uint64_t bound)
    : IOProxy("", Write), fd_(fd), bound_(bound) {}

bool bounded_memory_file::seek(int64_t offset) {
  if (offset < 0) return false;
  m_pos = offset;
  return true;
}

size_t bounded_memory_file::read(void* buf, size_t size) {
  const size_t n = pread(buf, size, m_pos);
  m_pos += int64_t(n);
  return n;
}

size_t bounded_memory_file::write(const void* buf, size_t size) {
  const size_t n = pwrite(buf, size, m_pos);
  m_pos += int64_t(n);
  return n;
}

size_t bounded_memory_file::pread(void* buf, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(fd_, static_cast<char*>(buf) + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

size_t bounded_memory_file::pwrite(const void* buf, size_t size, int64_t offset) {
  // No message is kept here: this runs inside the writers' callbacks, some of them in C, where
  // nothing may throw; the caller says what happened (outgrown()).
  if (offset < 0 || std::uint64_t(offset) > bound_ || size > bound_ - std::uint64_t(offset)) {
    outgrown_.store(true);
    return 0;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pwrite(fd_, static_cast<const char*>(buf) + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the writer sees the short count and fails
    done += size_t(n);
  }
  const std::uint64_t end = std::uint64_t(offset) + done;
  std::uint64_t seen = size_.load();
  while (end > seen && !size_.compare_exchange_weak(seen, end)) {
  }
  return done;
}

}  // namespace ldw
