// The memory budget: the limits read from the system (cgroup files, /proc/self/status, setrlimit),
// the JSON tree built only when it fits and let go safely when memory runs out, the encoded file
// that stops at its bound, and a file's planes counted together before any is allocated.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>

#include "base/memory_budget.h"
#include "base/memory_limits.h"
#include "lens_files/json_document.h"
#include "plates/bounded_memory_file.h"
#include "plates/image_io.h"
#include "tests/support/address_space.h"
#include "tests/support/test_files.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

using test_memory::address_space_limit;

// Tests that run out of memory on purpose skip under the sanitizers
// (tests/support/address_space.h).
#define SKIP_WHEN_SANITIZED() \
  if (test_memory::kSanitized) GTEST_SKIP() << "the sanitizers do not let allocations fail"

TEST(MemoryLimits, CgroupLimitsAreTheSmallestUpTheHierarchyOfEitherVersion) {
  const std::string v2_mount =
      "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string v1_mount =
      "40 25 0:35 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory\n"
      "41 25 0:36 / /sys/fs/cgroup/cpu rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n";
  struct cgroup_case {
    const char* name;
    std::string cgroup, mountinfo;
    std::map<std::string, std::string> files;
    std::optional<std::uint64_t> limit;
  };
  const cgroup_case cases[] = {
      {"v2, the group's own limit",
       "0::/jobs/render\n",
       v2_mount,
       {{"/sys/fs/cgroup/jobs/render/memory.max", "1073741824\n"},
        {"/sys/fs/cgroup/jobs/memory.max", "max\n"}},
       kGiB},
      {"v2, a parent's smaller limit applies",
       "0::/jobs/render\n",
       v2_mount,
       {{"/sys/fs/cgroup/jobs/render/memory.max", "max\n"},
        {"/sys/fs/cgroup/jobs/memory.max", "536870912\n"}},
       512 * kMiB},
      {"v2, no limit anywhere",
       "0::/jobs/render\n",
       v2_mount,
       {{"/sys/fs/cgroup/jobs/render/memory.max", "max\n"}},
       std::nullopt},
      {"v1 memory controller; 'unlimited' is close to 2^63",
       "4:memory:/slurm/job_7\n1:cpu:/\n",
       v1_mount,
       {{"/sys/fs/cgroup/memory/slurm/job_7/memory.limit_in_bytes", "2147483648\n"},
        {"/sys/fs/cgroup/memory/slurm/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       2 * kGiB},
      {"v1 mount of a group's subtree (a container): its root is stripped",
       "4:memory:/docker/abc\n",
       "40 25 0:35 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
       {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "3221225472\n"}},
       3 * kGiB},
      {"a mount point with a space, escaped",
       "0::/a\n",
       "30 25 0:26 / /mnt/cg\\040two rw - cgroup2 cgroup2 rw\n",
       {{"/mnt/cg two/a/memory.max", "12345\n"}},
       12345},
      {"both versions: the smaller",
       "0::/a\n4:memory:/b\n",
       v2_mount + v1_mount,
       {{"/sys/fs/cgroup/a/memory.max", "900\n"},
        {"/sys/fs/cgroup/memory/b/memory.limit_in_bytes", "800\n"}},
       800},
      {"no cgroup file system mounted",
       "0::/a\n",
       "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n",
       {},
       std::nullopt},
  };
  for (const cgroup_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = [&](const std::string& path) -> std::optional<std::string> {
      auto it = c.files.find(path);
      if (it == c.files.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(ldw::cgroup_memory_limit(c.cgroup, c.mountinfo, read), c.limit);
  }
}

TEST(MemoryLimits, StatusFieldsAreReadInKilobytes) {
  const std::string status = "Name:\tldwarp\nVmPeak:\t  900 kB\nVmSize:\t  812 kB\nVmRSS:\t 4 kB\n";
  EXPECT_EQ(ldw::status_field_bytes(status, "VmSize"), 812u * 1024);
  EXPECT_EQ(ldw::status_field_bytes(status, "VmRSS"), 4u * 1024);
  EXPECT_EQ(ldw::status_field_bytes(status, "VmData"), std::nullopt);
  EXPECT_EQ(ldw::status_field_bytes(status, "Vm"), std::nullopt) << "a whole field name only";
}

// Under an address-space limit the work's budget is what is left of it, less the room kept for
// threads, and says so; parsing settings is not kept from that room.
TEST(MemoryLimits, TheAddressSpaceLimitBoundsTheBudgetAndIsNamed) {
  SKIP_WHEN_SANITIZED();
  address_space_limit limit(1 * kGiB);
  ASSERT_TRUE(limit.ok());
  const ldw::memory_budget work = ldw::memory_for_work();
  const ldw::memory_budget settings = ldw::memory_for_settings();
  EXPECT_LT(work.bytes, 1 * kGiB);
  EXPECT_GT(settings.bytes, work.bytes);
  EXPECT_LE(settings.bytes, 1 * kGiB);
  EXPECT_NE(work.why.find("RLIMIT_AS"), std::string::npos) << work.why;
  EXPECT_NE(work.why.find("threads' stacks"), std::string::npos) << work.why;
  EXPECT_EQ(settings.why.find("threads' stacks"), std::string::npos) << settings.why;
  // A share says whose it is and of what.
  const ldw::memory_budget third = work.share(3, "a frame may take to read");
  EXPECT_EQ(third.bytes, work.bytes / 3);
  EXPECT_EQ(third.why.rfind("a frame may take to read (a third of the ", 0), 0u) << third.why;
  EXPECT_NE(third.why.find("RLIMIT_AS"), std::string::npos) << third.why;
}

// An image refused within its budget says what it needs beyond what; one that fits the budget and
// cannot be had says the allocation failed, never that more was available than it needed.
TEST(MemoryLimits, ImagesBeyondTheBudgetAndRefusedAllocationsSayWhich) {
  const ldw::memory_budget small(10 * kMiB, "left under a test's limit");
  ldw::result<ldw::pixels::Image> big =
      ldw::make_image(1024, 1024, ldw::pixels::Depth::kFloat, small);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.kind(), ldw::error_kind::out_of_memory);
  EXPECT_NE(big.message().find("needs 16.0 MiB at depth float, more than the 10.0 MiB left under "
                               "a test's limit"),
            std::string::npos)
      << big.message();

  SKIP_WHEN_SANITIZED();
  address_space_limit limit(64 * kMiB);
  ASSERT_TRUE(limit.ok());
  ldw::result<ldw::pixels::Image> refused =
      ldw::make_image(8192, 8192, ldw::pixels::Depth::kFloat, ldw::memory_budget(8 * kGiB));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.kind(), ldw::error_kind::out_of_memory);
  EXPECT_NE(refused.message().find("(1.00 GiB) could not be allocated: out of memory"),
            std::string::npos)
      << refused.message();
  EXPECT_EQ(refused.message().find("available"), std::string::npos) << refused.message();
}

TEST(JsonDocument, ParsesNotesRepeatedTopLevelKeysAndKeepsTheParsersMessages) {
  ldw::result<ldw::json_document> doc = ldw::json_document::parse(
      R"({"a": [1, 2.5, "three", null, true], "b": {"a": 1, "a": 2}, "a": {"x": []}})",
      ldw::memory_budget(kMiB));
  ASSERT_TRUE(doc) << doc.message();
  EXPECT_EQ(doc->root().size(), 2u);
  EXPECT_EQ(doc->root()["a"], nlohmann::json::parse(R"({"x": []})")) << "the last value kept";
  EXPECT_EQ(doc->repeated_key(), std::optional<std::string>("a")) << "nested repeats are not noted";
  EXPECT_FALSE(
      ldw::json_document::parse("[1, {\"a\": 2}]", ldw::memory_budget(kMiB))->repeated_key());

  ldw::result<ldw::json_document> bad =
      ldw::json_document::parse("{\"a\": 1,\n \"b\" 2}", ldw::memory_budget(kMiB));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.kind(), ldw::error_kind::invalid_argument);
  EXPECT_NE(bad.message().find("line 2, column 6"), std::string::npos) << bad.message();
}

// A text whose tree would not fit is refused before it is built; one whose tree cannot be had
// although it was allowed (the system refuses the memory) ends in an error too: its half-built
// tree is let go with the memory set aside for that.
TEST(JsonDocument, TreesThatDoNotFitAreRefusedAndFailedOnesLetGoCleanly) {
  // 2,000,000 objects of one member: 8 bytes of text each, about 180 bytes as a tree.
  std::string text = "[";
  for (int i = 0; i < 2'000'000; ++i)
    text += i == 0 ? "{\"a\":1}" : ",{\"a\":1}";
  text += "]";
  ldw::json_document::counts c;
  c.values = 4'000'001;
  c.containers = 2'000'001;
  c.members = 2'000'000;
  const std::uint64_t tree = ldw::json_document::tree_bytes(c);
  EXPECT_GT(tree, 40 * text.size());

  ldw::result<ldw::json_document> refused =
      ldw::json_document::parse(text, ldw::memory_budget(tree - 1, "left for the test"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.kind(), ldw::error_kind::out_of_memory);
  EXPECT_NE(refused.message().find("more than the "), std::string::npos) << refused.message();

  SKIP_WHEN_SANITIZED();
  // Room for the memory set aside (48 bytes a value) and a part of the tree: without it set
  // aside, the half-built tree could not be destroyed and the process would end.
  address_space_limit limit(48 * c.values + 150 * kMiB);
  ASSERT_TRUE(limit.ok());
  ldw::result<ldw::json_document> failed =
      ldw::json_document::parse(text, ldw::memory_budget(8 * kGiB));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.kind(), ldw::error_kind::out_of_memory);
  EXPECT_NE(failed.message().find("could not be held in memory: out of memory"), std::string::npos)
      << failed.message();
}

TEST(BoundedMemoryFile, WritesStopAtTheBoundAndTheFileDoesNotGrowPastIt) {
  const int fd = ::memfd_create("bounded-test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ldw::bounded_memory_file file(fd, 100);
  const std::vector<char> bytes(64, 'x');
  EXPECT_EQ(file.write(bytes.data(), 64), 64u);
  EXPECT_EQ(file.pwrite(bytes.data(), 36, 64), 36u) << "up to the bound exactly";
  EXPECT_FALSE(file.outgrown());
  EXPECT_EQ(file.pwrite(bytes.data(), 1, 100), 0u);
  EXPECT_TRUE(file.outgrown());
  EXPECT_EQ(file.pwrite(bytes.data(), 2, 99), 0u) << "a write that would cross it, whole";
  EXPECT_TRUE(file.seek(90));
  EXPECT_EQ(file.write(bytes.data(), 20), 0u);
  EXPECT_EQ(file.size(), 100u);
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), 100);
  char back[4] = {};
  EXPECT_EQ(file.pread(back, 4, 98), 2u) << "reads end at the end of what was written";
  ::close(fd);
}

class FileMemory : public test_files::folder_test {
 protected:
  FileMemory() : folder_test("ldwarp_file_memory_") {}
};

// The layer and every plane of every part are counted together: two parts of 12 channels each,
// 64 x 64, take 8 planes beside the layer, each well within the budget, all of them not.
TEST_F(FileMemory, EveryPlaneOfEveryPartIsCountedBeforeAnyIsAllocated) {
  const int w = 64, h = 64;
  OIIO::ImageSpec specs[2] = {OIIO::ImageSpec(w, h, 12, OIIO::TypeDesc::HALF),
                              OIIO::ImageSpec(w, h, 12, OIIO::TypeDesc::HALF)};
  specs[0].channelnames = {"R",   "G",   "B",   "A",   "a.1", "a.2",
                           "a.3", "a.4", "a.5", "a.6", "a.7", "a.8"};
  specs[0].alpha_channel = 3;
  specs[1].channelnames = {"b.1", "b.2", "b.3", "b.4",  "b.5",  "b.6",
                           "b.7", "b.8", "b.9", "b.10", "b.11", "b.12"};
  specs[0].attribute("name", "one");
  specs[1].attribute("name", "two");
  const std::string file = path("parts.exr");
  {
    std::vector<float> px(std::size_t(w) * h * 12, 0.25f);
    auto out = OIIO::ImageOutput::create(file);
    ASSERT_TRUE(out->open(file, 2, specs)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
    ASSERT_TRUE(out->open(file, specs[1], OIIO::ImageOutput::AppendSubimage));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
    ASSERT_TRUE(out->close());
  }
  const std::size_t plane = std::size_t(w) * h * 16;  // 64 KiB
  ldw::result<ldw::loaded_image> whole = ldw::read_image(file, std::nullopt, 64 * kMiB);
  ASSERT_TRUE(whole) << whole.message();
  ASSERT_EQ(whole->extras.size(), 7u) << "8 other channels of the first part, 12 of the second";

  ldw::result<ldw::loaded_image> refused =
      ldw::read_image(file, std::nullopt, ldw::memory_budget(4 * plane, "left for the test"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.kind(), ldw::error_kind::out_of_memory);
  EXPECT_NE(refused.message().find("7 planes of other channels"), std::string::npos)
      << refused.message();
  EXPECT_NE(refused.message().find("1 further part"), std::string::npos) << refused.message();
  EXPECT_NE(refused.message().find("more than the 256.0 KiB"), std::string::npos)
      << refused.message();
}

}  // namespace
