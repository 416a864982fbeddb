// Errors carry what went wrong as data: the kind an errno gives, the firewall's kinds for the
// exceptions it catches, the first missing frame as the path of a missing-frames error, and files
// that may not be read or written (as root, checked in a child that has given root up).
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "base/guarded.h"
#include "base/result.h"
#include "lens_files/param_values.h"
#include "plates/atomic_write.h"
#include "plates/frame_sequence.h"
#include "plates/image_io.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

std::string kind_of(const ldw::error& e) {
  return ldw::kind_name(e.kind);
}

TEST(ErrorKinds, EachErrnoGivesItsKind) {
  const std::pair<int, ldw::error_kind> cases[] = {
      {ENOENT, ldw::error_kind::not_found},        {EACCES, ldw::error_kind::permission_denied},
      {EPERM, ldw::error_kind::permission_denied}, {ENOTDIR, ldw::error_kind::not_a_directory},
      {EISDIR, ldw::error_kind::is_a_directory},   {ENOMEM, ldw::error_kind::out_of_memory},
      {ENOSPC, ldw::error_kind::io_failed},        {EIO, ldw::error_kind::io_failed},
      {EROFS, ldw::error_kind::io_failed},
  };
  for (const auto& [errno_value, kind] : cases) {
    const ldw::error e = ldw::file_error("m", "/p", errno_value);
    EXPECT_EQ(kind_of(e), ldw::kind_name(kind)) << std::strerror(errno_value);
    EXPECT_EQ(e.errno_value, errno_value);
    EXPECT_EQ(e.path, "/p");
  }
}

TEST(ErrorKinds, TheFirewallGivesExceptionsTheirKind) {
  struct tcase {
    const char* what;
    std::function<ldw::status()> work;
    ldw::error_kind kind;
    int errno_value;
    std::string path;
  };
  const tcase cases[] = {
      {"bad_alloc", []() -> ldw::status { throw std::bad_alloc(); }, ldw::error_kind::out_of_memory,
       0, ""},
      {"filesystem_error",
       []() -> ldw::status {
         throw fs::filesystem_error("stat", "/no/such",
                                    std::make_error_code(std::errc::no_such_file_or_directory));
       },
       ldw::error_kind::not_found, ENOENT, "/no/such"},
      {"system_error",
       []() -> ldw::status { throw std::system_error(EACCES, std::generic_category(), "open"); },
       ldw::error_kind::permission_denied, EACCES, ""},
      {"runtime_error", []() -> ldw::status { throw std::runtime_error("broken"); },
       ldw::error_kind::internal, 0, ""},
  };
  for (const tcase& c : cases) {
    ldw::status s = ldw::guarded(c.work);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(kind_of(s.error()), ldw::kind_name(c.kind)) << c.what << ": " << s.message();
    EXPECT_EQ(s.errno_value(), c.errno_value) << c.what;
    EXPECT_EQ(s.path(), c.path) << c.what;
  }
  EXPECT_EQ(ldw::guarded([]() -> ldw::status { throw std::bad_alloc(); }).message(),
            "out of memory");
}

class FileErrors : public test_files::folder_test {
 protected:
  FileErrors() : folder_test("ldwarp_errors_") {}
};

TEST_F(FileErrors, MissingFramesAreNotFoundWithTheFirstAsThePath) {
  std::ofstream(path("p.1.png")) << "x";
  std::ofstream(path("p.3.png")) << "x";
  auto frame_path = [&](int f) { return path("p." + std::to_string(f) + ".png"); };
  ldw::status s = ldw::check_frames_exist({1, 2, 3, 4}, frame_path);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.message(), "2 input frames are missing: 2 (\"" + frame_path(2) + "\"), 4 (\"" +
                             frame_path(4) + "\")");
  EXPECT_EQ(s.kind(), ldw::error_kind::not_found);
  EXPECT_EQ(s.errno_value(), ENOENT);
  EXPECT_EQ(s.path(), frame_path(2));
}

// Gives up root for good (the nobody user); false when this process may not.
bool drop_root() {
  const uid_t nobody = 65534;
  return ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0 &&
         ::geteuid() == nobody;
}

// Whether a child of this process can give up root: asked in a child, which then ends.
bool can_drop_root() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(drop_root() ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Root reads and writes through any file mode, so the checks run in a child of the test (a death
// test's fork) that has given root up; without root they run in the child as they are.
TEST_F(FileErrors, FilesThatMayNotBeReadOrWrittenArePermissionDenied) {
  if (::geteuid() == 0 && !can_drop_root())
    GTEST_SKIP() << "running as root, and a child cannot give root up";
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  const std::string image = path("locked.png"), lens = path("locked.json");
  std::ofstream(image) << "x";
  std::ofstream(lens) << "{}";
  fs::permissions(image, fs::perms::none);
  fs::permissions(lens, fs::perms::none);
  fs::create_directories(dir / "read-only");
  fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  const std::string output = path("read-only/out.json");

  // Each line on standard error is a mismatch; the child's exit status counts them.
  auto check = [&]() -> int {
    if (::geteuid() == 0 && !drop_root()) return 100;
    int mismatches = 0;
    auto expect = [&](const char* what, const ldw::error& e, const std::string& on) {
      if (e.kind == ldw::error_kind::permission_denied && e.errno_value == EACCES && e.path == on)
        return;
      std::fprintf(stderr, "%s: %s, errno %d, path \"%s\": %s\n", what, ldw::kind_name(e.kind),
                   e.errno_value, e.path.c_str(), e.message.c_str());
      ++mismatches;
    };
    ldw::result<ldw::loaded_image> read = ldw::read_image(image, std::nullopt, 1 << 20);
    expect("read_image", read.error(), image);
    ldw::param_settings settings;
    expect("apply_lens_file", ldw::apply_lens_file({}, lens, settings).error(), lens);
    expect("write_file_atomically", ldw::write_file_atomically(output, "{}").error(), output);
    return mismatches;
  };
  EXPECT_EXIT(::_exit(check()), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace
