#include "plates/atomic_write.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plates/interrupt_cleanup.h"

namespace ldw {
namespace fs = std::filesystem;
namespace {

constexpr const char* marker = ".ldwtmp-";
// The target's name is cut to this many bytes in the temporary's, and an extension longer than
// the other limit is left out: the temporary stays far below the 255-byte limit of a file name.
constexpr std::size_t kept_stem_bytes = 64;
constexpr std::size_t kept_extension_bytes = 32;
constexpr std::size_t kept_host_bytes = 32;

std::string in_quotes(const std::string& s) {
  return "\"" + s + "\"";
}

// The first `n` bytes of `s`, not ending inside a UTF-8 sequence.
std::string utf8_prefix(const std::string& s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
    --n;
  return s.substr(0, n);
}

}  // namespace

std::string temporary_host() {
  char name[256] = {};
  std::string label;
  if (::gethostname(name, sizeof name - 1) == 0)
    for (const char* c = name; *c && *c != '.' && label.size() < kept_host_bytes; ++c)
      if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
          *c == '_')
        label += *c;
  return label.empty() ? "host" : label;
}

namespace {

unsigned long long random_part() {
  unsigned long long r = 0;
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof r)) return r;
  // Without the kernel's randomness the clock and a counter still make names unlikely to meet;
  // O_EXCL makes a meeting harmless either way.
  static std::atomic<unsigned long long> counter{0};
  return static_cast<unsigned long long>(
             std::chrono::steady_clock::now().time_since_epoch().count()) *
             0x9E3779B97F4A7C15ull +
         counter++;
}

bool process_is_gone(int pid) {
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the temporaries of killed runs of this host from `folder`, once per folder and process.
void remove_stale_temporaries(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return;
  static std::mutex mutex;
  static std::set<std::pair<dev_t, ino_t>> cleaned;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!cleaned.insert({st.st_dev, st.st_ino}).second) return;
  }
  const std::string host = temporary_host();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int pid = 0;
    std::string their_host;
    if (!parse_temporary_name(name, &pid, &their_host) || their_host != host) continue;
    if (!process_is_gone(pid)) continue;
    // Only plain files: a link or a folder of that name is not ours.
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) continue;
    ::unlink(it->path().c_str());
  }
}

// Writes all of `size` bytes, or says why not.
status write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      const int why = errno;
      if (why == EINTR) continue;
      return file_error(std::strerror(why), "", why);
    }
    if (n == 0) return error{"the disk took no more bytes", error_kind::io_failed};
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string temporary_name(const std::string& target_name, int pid, const std::string& host,
                           unsigned long long random) {
  fs::path target(target_name);
  std::string extension = target.extension().string();
  if (extension.size() > kept_extension_bytes) extension.clear();
  std::string stem = target_name.substr(0, target_name.size() - extension.size());
  char random_hex[17];
  std::snprintf(random_hex, sizeof random_hex, "%016llx", random);
  return "." + utf8_prefix(stem, kept_stem_bytes) + marker + std::to_string(pid) + "-" +
         random_hex + "-" + host + extension;
}

bool parse_temporary_name(const std::string& name, int* pid, std::string* host) {
  if (name.empty() || name[0] != '.') return false;
  std::size_t at = name.rfind(marker);
  if (at == std::string::npos || at == 0) return false;
  std::size_t i = at + std::strlen(marker);
  std::size_t digits = i;
  long long value = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && value < (1ll << 31))
    value = value * 10 + (name[i++] - '0');
  if (i == digits || i - digits > 10 || value > INT32_MAX || i >= name.size() || name[i] != '-')
    return false;
  std::size_t hex = ++i;
  while (i < name.size() && std::isxdigit(static_cast<unsigned char>(name[i])))
    ++i;
  if (i - hex != 16 || i >= name.size() || name[i] != '-') return false;
  std::size_t host_start = ++i;
  while (i < name.size() && name[i] != '.')
    ++i;
  if (i == host_start) return false;
  *pid = static_cast<int>(value);
  *host = name.substr(host_start, i - host_start);
  return true;
}

error cannot_write(const std::string& path, const std::string& why, error_kind kind) {
  return error{"cannot write " + in_quotes(path) + ": " + why, kind, path};
}

error cannot_write(const std::string& path, const std::string& why, int errno_value) {
  return file_error("cannot write " + in_quotes(path) + ": " + why, path, errno_value);
}

status write_atomically(const std::string& path,
                        const std::function<status(const byte_sink& sink)>& produce, int mode,
                        const std::function<status()>& before_commit) {
  fs::path target(path);
  fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    const int why = stat_errno(folder.string());
    return cannot_write(path, "folder " + in_quotes(folder.string()) + " does not exist",
                        why != 0 ? why : ENOTDIR);
  }
  if (fs::is_directory(target, ec)) return cannot_write(path, "it is a folder", EISDIR);
  if (!target.has_filename())
    return cannot_write(path, "no file name", error_kind::invalid_argument);
  remove_stale_temporaries(folder);

  const std::string host = temporary_host();
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = folder / temporary_name(target.filename().string(), ::getpid(), host, random_part());
    // O_EXCL with O_NOFOLLOW: never an existing file, never through a link left at that name.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int why = errno;
    if (fd < 0 && why != EEXIST)
      return cannot_write(
          path, std::string("cannot create a temporary file beside it: ") + std::strerror(why),
          why);
  }
  if (fd < 0) return cannot_write(path, "cannot create a temporary file beside it", EEXIST);
  watched_temp_file watched(temp.string());
  // The error of the system call that has just failed.
  auto system_failure = [&] {
    const int why = errno;
    return cannot_write(path, std::strerror(why), why);
  };
  auto discard = [&](status why) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    watched.release();
    return why;
  };
  if (mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) return discard(system_failure());

  status disk;  // the first failure of the disk; later pieces are not written
  auto disk_error = [&] {
    return disk.errno_value() != 0 ? cannot_write(path, disk.message(), disk.errno_value())
                                   : cannot_write(path, disk.message(), disk.kind());
  };
  byte_sink sink = [&](const void* data, std::size_t size) -> status {
    if (disk) disk = write_all(fd, data, size);
    return disk ? status{} : disk_error();
  };
  status produced = produce(sink);
  if (!disk) return discard(disk_error());
  if (!produced) return discard(produced);
  if (::fsync(fd) != 0) return discard(system_failure());
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return discard(system_failure());
  if (before_commit)
    if (status go = before_commit(); !go) return discard(go);
  if (::rename(temp.c_str(), target.c_str()) != 0) return discard(system_failure());
  watched.release();
  // The rename itself reaches the disk with the folder; the file is in place whatever this says.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

status write_file_atomically(const std::string& path, const std::string& contents, int mode) {
  return write_atomically(
      path, [&](const byte_sink& sink) { return sink(contents.data(), contents.size()); }, mode);
}

}  // namespace ldw
