// An encoded file in memory that refuses to grow past a bound. The image library's writers write
// through it (its IOProxy) into an anonymous file in memory, so a writer that would produce more
// than its image can hold (a header that asks for a gigabyte of padding, a codec that runs away)
// is stopped at the bound before that memory is taken. For plates' own sources: it speaks the image
// library's types.
#ifndef LDWARP_BOUNDED_MEMORY_FILE_H
#define LDWARP_BOUNDED_MEMORY_FILE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <OpenImageIO/filesystem.h>

namespace ldw {

class bounded_memory_file : public OIIO::Filesystem::IOProxy {
 public:
  // Writes go to the descriptor `fd` (an anonymous file in memory, owned by the caller), at most
  // `bound` bytes of it.
  bounded_memory_file(int fd, std::uint64_t bound);

  const char* proxytype() const override { return "ldwarp-bounded-memory"; }
  bool seek(int64_t offset) override;
  size_t read(void* buf, size_t size) override;
  size_t write(const void* buf, size_t size) override;
  // Thread-safe against each other, as the image library's writers expect.
  size_t pread(void* buf, size_t size, int64_t offset) override;
  size_t pwrite(const void* buf, size_t size, int64_t offset) override;
  // Bytes written so far: the end of the furthest write.
  size_t size() const override { return size_t(size_.load()); }

  std::uint64_t bound() const { return bound_; }
  // Whether a write was refused for going past the bound.
  bool outgrown() const { return outgrown_.load(); }

 private:
  int fd_;
  std::uint64_t bound_;
  std::atomic<std::uint64_t> size_{0};
  std::atomic<bool> outgrown_{false};
};

}  // namespace ldw

#endif  // LDWARP_BOUNDED_MEMORY_FILE_H
