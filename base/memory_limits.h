// The limits on this process's memory, as the system sets them: physical memory, the
// address-space and data limits (setrlimit: RLIMIT_AS, RLIMIT_DATA; ulimit -v, ulimit -d) and the
// memory limit of its control group and of the groups above it (cgroup v2 memory.max, v1
// memory.limit_in_bytes). Read afresh each time they are asked for: a limit may change while the
// process runs.
#ifndef LDWARP_MEMORY_LIMITS_H
#define LDWARP_MEMORY_LIMITS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ldw {

// One limit, and what the process holds against it already.
struct memory_limit {
  enum class source { physical, address_space, data, cgroup };
  source from = source::physical;
  std::uint64_t limit = 0;
  std::uint64_t in_use = 0;   // counted against it now (VmSize, VmData, VmRSS)
  std::uint64_t reserve = 0;  // kept aside for what the process maps later: threads' stacks
  // What may still be taken under it.
  std::uint64_t room() const { return limit > in_use + reserve ? limit - in_use - reserve : 0; }
  // The limit in words, for a message: "the address-space limit (RLIMIT_AS, ulimit -v) of
  // 3.00 GiB, less the 612.0 MiB the process maps already and 360.0 MiB kept for threads' stacks".
  std::string text() const;
};

// Physical memory, then every other limit that is set, each with what the process holds against
// it.
std::vector<memory_limit> memory_limits_now();

// Pieces of the above, over the texts of the files they read, for tests.

// A field in kB of /proc/self/status ("VmSize"), in bytes; nullopt when it is not there.
std::optional<std::uint64_t> status_field_bytes(const std::string& status_text,
                                                const std::string& field);

// The smallest memory limit of the process's cgroup and of its parents, from the text of
// /proc/self/cgroup and /proc/self/mountinfo, reading the groups' files through `read_file`
// (nullopt when a file cannot be read). cgroup v2 (memory.max, "max" for none) is looked for
// first, then the v1 memory controller (memory.limit_in_bytes, huge for none). nullopt when no
// group sets one.
std::optional<std::uint64_t> cgroup_memory_limit(
    const std::string& cgroup_text, const std::string& mountinfo_text,
    const std::function<std::optional<std::string>(const std::string& path)>& read_file);

}  // namespace ldw

#endif  // LDWARP_MEMORY_LIMITS_H
