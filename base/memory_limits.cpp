/*
 * Collects the memory limits that apply to the process, each with the amount already held against
 * it and a reserve. memory_limits_now asks getrlimit and reads files under /proc/self; the parsing
 * beneath it works on text passed in, and cgroup_memory_limit takes its file reader as a
 * parameter. The lines naming the process's groups are matched with the mounted hierarchies, and
 * the lowest number found from a group up to its mount point counts. A cgroup file that cannot be
 * read adds no limit, and a missing status field counts as 0 in use.
 */
#include "base/memory_limits.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <sys/resource.h>

#include "base/memory_budget.h"

namespace ldw {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reading runs to the end of the stream and relies on no file size, since files under /proc
  // report a size of 0.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> split(const std::string& s, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  // An empty text gives no parts at all, and a separator at the end adds no empty part; empty
  // parts in between are kept.
  while (std::getline(in, part, by))
    parts.push_back(part);
  return parts;
}

// A path of /proc/self/mountinfo with its octal escapes ("\040" for a space) undone.
std::string unescaped(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Three octal digits must follow the backslash; anything else is copied as it stands. "\040"
    // is 32 in octal, a space.
    if (s[i] == '\\' && i + 4 <= s.size() &&
        s.substr(i + 1, 3).find_first_not_of("01234567") == std::string::npos) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A limit file's number; nullopt for "max", for v1's "no limit" (close to 2^63) and for text that
// is not a number.
std::optional<std::uint64_t> limit_value(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\n");
  // A digit is required first because strtoull would accept a minus sign and wrap the value round.
  if (start == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[start])))
    return std::nullopt;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str() + start, &end, 10);
  // strtoull gives the largest value on overflow, so a number too long for 64 bits also ends here
  // as no limit.
  if (v >= (std::uint64_t{1} << 62)) return std::nullopt;
  return v;
}

// The folder of the group at `group_path` under a mount of the hierarchy whose root is
// `mount_root`, mounted at `mount_point`; then its parents up to the mount point.
std::vector<std::string> group_folders(const std::string& mount_root,
                                       const std::string& mount_point,
                                       const std::string& group_path) {
  std::string relative = group_path;
  // A mount may show only a part of the hierarchy: with mount root "/docker/x", the group
  // "/docker/x/y" is the folder "/y" below the mount point.
  if (mount_root != "/" && relative.compare(0, mount_root.size(), mount_root) == 0)
    relative = relative.substr(mount_root.size());
  while (!relative.empty() && relative.back() == '/')
    relative.pop_back();
  std::vector<std::string> folders;
  for (;;) {
    // For "/a/b" mounted at /sys/fs/cgroup this adds /sys/fs/cgroup/a/b, then /sys/fs/cgroup/a,
    // then /sys/fs/cgroup itself. The parents are needed because a limit set on one binds the
    // groups below it too.
    folders.push_back(mount_point + relative);
    const std::size_t slash = relative.rfind('/');
    if (relative.empty() || slash == std::string::npos) break;
    relative.erase(slash);
  }
  return folders;
}

struct mount {
  std::string root, point, type, super_options;
};

std::vector<mount> cgroup_mounts(const std::string& mountinfo_text) {
  std::vector<mount> mounts;
  for (const std::string& line : split(mountinfo_text, '\n')) {
    std::istringstream in(line);
    std::vector<std::string> fields{std::istream_iterator<std::string>(in), {}};
    // The number of optional fields before "-" varies, so the type and the super options are
    // counted from the dash. Fields are split at blanks before they are unescaped, which keeps a
    // path with an escaped space in one piece.
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    mount m{unescaped(fields[3]), unescaped(fields[4]), dash[1], dash[3]};
    if (m.type == "cgroup2" || m.type == "cgroup") mounts.push_back(m);
  }
  return mounts;
}

std::string threads_reserve_note(const memory_limit& l) {
  return l.reserve > 0 ? " and " + size_text(double(l.reserve)) + " kept for threads' stacks" : "";
}

}  // namespace

std::optional<std::uint64_t> status_field_bytes(const std::string& status_text,
                                                const std::string& field) {
  for (const std::string& line : split(status_text, '\n')) {
    // The colon is part of the match, so a longer field name with the same start is passed over.
    // "VmSize:    2048 kB" gives 2097152.
    if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
    char* end = nullptr;
    const unsigned long long kib = std::strtoull(line.c_str() + field.size() + 1, &end, 10);
    if (end == line.c_str() + field.size() + 1) return std::nullopt;
    return std::uint64_t{kib} * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> cgroup_memory_limit(
    const std::string& cgroup_text, const std::string& mountinfo_text,
    const std::function<std::optional<std::string>(const std::string& path)>& read_file) {
  const std::vector<mount> mounts = cgroup_mounts(mountinfo_text);
  std::optional<std::uint64_t> smallest;
  auto consider = [&](const mount& m, const std::string& group_path, const char* file) {
    for (const std::string& folder : group_folders(m.root, m.point, group_path)) {
      const std::optional<std::string> text = read_file(folder + "/" + file);
      // A group whose file cannot be read is skipped, and its parents are still looked at.
      if (!text) continue;
      if (const std::optional<std::uint64_t> v = limit_value(*text))
        smallest = smallest ? std::min(*smallest, *v) : *v;
    }
  };
  // Lines "ID:CONTROLLERS:PATH"; cgroup v2's is "0::PATH".
  for (const std::string& line : split(cgroup_text, '\n')) {
    // Only the first two colons separate, so the path may hold more of them. "4:memory:/a" is a v1
    // line; "0::/a" names no controllers and is the v2 one.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    const std::vector<std::string> names = split(controllers, ',');
    const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
    const bool v1_memory = std::find(names.begin(), names.end(), "memory") != names.end();
    for (const mount& m : mounts) {
      // v1 controllers can be mounted apart from each other, all with type cgroup; the super
      // options tell which mount has the memory controller.
      const std::vector<std::string> options = split(m.super_options, ',');
      if (v2 && m.type == "cgroup2")
        consider(m, path, "memory.max");
      else if (v1_memory && m.type == "cgroup" &&
               std::find(options.begin(), options.end(), "memory") != options.end())
        consider(m, path, "memory.limit_in_bytes");
    }
  }
  return smallest;
}

std::string memory_limit::text() const {
  const std::string of = size_text(double(limit));
  const std::string held = size_text(double(in_use));
  switch (from) {
    case source::physical:
      return "the " + of + " of physical memory";
    case source::address_space:
      return "the address-space limit (RLIMIT_AS, ulimit -v) of " + of + ", less the " + held +
             " the process maps already" + threads_reserve_note(*this);
    case source::data:
      return "the data limit (RLIMIT_DATA, ulimit -d) of " + of + ", less the " + held +
             " of data the process holds already" + threads_reserve_note(*this);
    case source::cgroup:
      return "the memory limit of the process's cgroup of " + of + ", less the " + held +
             " the process holds already";
  }
  return of;
}

std::vector<memory_limit> memory_limits_now() {
  std::vector<memory_limit> limits;
  limits.push_back({memory_limit::source::physical, physical_memory_bytes(), 0, 0});
  const std::string status = read_whole_file("/proc/self/status").value_or("");
  // Under the address-space and data limits every thread's stack counts in full, and the pools
  // (ours, the image library's, the OpenEXR library's) start up to a few threads per core as work
  // comes; those not started yet are kept aside, with a margin for the libraries' own mappings.
  rlimit stack{};
  std::uint64_t stack_bytes = 8 * kMiB;
  // An unlimited stack gives no number to multiply, so 8 MiB stands in for it; a very small one
  // counts as 1 MiB.
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
    stack_bytes = std::max<std::uint64_t>(stack.rlim_cur, kMiB);
  // hardware_concurrency may return 0 when it cannot tell. With 8 cores and stacks of 8 MiB the
  // reserve is 64 + 3 * 8 * 8 = 256 MiB.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t threads_reserve = 64 * kMiB + 3 * std::uint64_t{cores} * stack_bytes;
  struct rlimit_case {
    int resource;
    memory_limit::source from;
    const char* field;
  };
  for (const rlimit_case& c :
       {rlimit_case{RLIMIT_AS, memory_limit::source::address_space, "VmSize"},
        rlimit_case{RLIMIT_DATA, memory_limit::source::data, "VmData"}}) {
    rlimit r{};
    if (::getrlimit(c.resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) continue;
    limits.push_back({c.from, std::uint64_t(r.rlim_cur),
                      status_field_bytes(status, c.field).value_or(0), threads_reserve});
  }
  const std::optional<std::uint64_t> group =
      cgroup_memory_limit(read_whole_file("/proc/self/cgroup").value_or(""),
                          read_whole_file("/proc/self/mountinfo").value_or(""), read_whole_file);
  // A cgroup is charged for pages in use, not for address space, so VmRSS is set against it and
  // the reserve leaves out the thread stacks.
  if (group)
    limits.push_back({memory_limit::source::cgroup, *group,
                      status_field_bytes(status, "VmRSS").value_or(0), 64 * kMiB});
  return limits;
}

}  // namespace ldw
