// The tool never loses or half-writes a user's file: a full disk fails the frame that does not
// fit, with its name, and leaves nothing behind; an output that is its own input is refused before
// anything is written; temporaries are short, created under the umask, and those of a killed run
// are swept away by the next run in the folder.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "plates/atomic_write.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using ldw_test::expect_one_error_line;
using ldw_test::run_result;
using ldw_test::slurp;

// Noise does not compress: its files are about as large as its pixels.
void save_noise(const std::string& path, int width, int height, unsigned seed) {
  std::vector<std::uint8_t> px(std::size_t(width) * height * 3);
  std::mt19937 random(seed);
  for (std::uint8_t& v : px)
    v = static_cast<std::uint8_t>(random() >> 24);
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->open(path, OIIO::ImageSpec(width, height, 3, OIIO::TypeDesc::UINT8)));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data()));
  ASSERT_TRUE(out->close());
}

// Every file in `folder` with its contents.
std::vector<std::pair<std::string, std::string>> contents(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& e : fs::directory_iterator(folder))
    all.emplace_back(e.path().filename().string(), fs::is_symlink(e.symlink_status())
                                                       ? "-> " + fs::read_symlink(e).string()
                                                       : slurp(e.path()));
  std::sort(all.begin(), all.end());
  return all;
}

// A small filesystem of its own in work/full, filled up to `free_bytes`.
class FullDisk : public ldw_test::ToolTest {
 protected:
  fs::path full;

  void SetUp() override {
    ToolTest::SetUp();
    full = dir / "work" / "full";
    fs::create_directories(full);
    // Root may mount; the test needs a filesystem that really runs out of space.
    ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k"), 0)
        << "cannot mount a small tmpfs at " << full << " (" << std::strerror(errno)
        << "): these tests need root or a user namespace that may mount";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(full.c_str(), MNT_DETACH);
    ToolTest::TearDown();
  }

  void leave_free(std::uint64_t free_bytes) {
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(full.c_str(), &vfs), 0);
    std::uint64_t available = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
    ASSERT_GT(available, free_bytes);
    std::ofstream(full / ".filler", std::ios::binary) << std::string(available - free_bytes, 'f');
  }

 private:
  bool mounted_ = false;
};

TEST_F(FullDisk, EveryFormatFailsWithTheFileNameAndKeepsTheEarlierFile) {
  save_noise(path("in.png"), 96, 96, 1);
  leave_free(8192);
  for (const char* ext : {"exr", "png", "tif", "jpg", "dpx"}) {
    SCOPED_TRACE(ext);
    const std::string name = std::string("kept.") + ext;
    std::ofstream(full / name) << "an earlier output";
    const auto before = contents(full);
    run_result r = run("render in.png full/" + name);
    expect_one_error_line(r, "cannot write \"full/" + name + "\": No space left on device");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(contents(full), before) << "no partial or temporary file, the earlier one as it was";
    fs::remove(full / name);
  }
}

// The library's error of a full disk: a write that failed, with ENOSPC and the file's path.
TEST_F(FullDisk, AWriteThatDoesNotFitIsAFailedWriteOfThatFile) {
  leave_free(8192);
  const std::string target = (full / "big.json").string();
  ldw::status s = ldw::write_file_atomically(target, std::string(64 * 1024, 'x'));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.message(), "cannot write \"" + target + "\": No space left on device");
  EXPECT_EQ(s.kind(), ldw::error_kind::io_failed) << ldw::kind_name(s.kind());
  EXPECT_EQ(s.errno_value(), ENOSPC);
  EXPECT_EQ(s.path(), target);
  EXPECT_EQ(contents(full).size(), 1u) << "only the filler: no temporary file is left";
}

TEST_F(FullDisk, ASequenceStopsAtTheFrameThatDoesNotFit) {
  for (int f = 1; f <= 3; ++f)
    save_noise(path("p." + std::to_string(f) + ".png"), 96, 96, f);
  ASSERT_EQ(run("render p.%d.png ref.%d.png --frames 1 --quiet").status, 0);
  const std::string frame_1 = slurp(path("ref.1.png"));
  // Room for one frame and a half.
  leave_free(frame_1.size() + frame_1.size() / 2);
  run_result r = run("render p.%d.png full/o.%d.png --frames 1-3 --quiet");
  expect_one_error_line(r, "frame 2: cannot write \"full/o.2.png\": No space left on device");
  auto left = contents(full);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].first, ".filler");
  EXPECT_EQ(left[1].first, "o.1.png");
  EXPECT_EQ(left[1].second, frame_1) << "the frame that fitted is whole";
}

using Identity = ldw_test::ToolTest;

TEST_F(Identity, AnOutputThatIsItsOwnInputIsRefusedBeforeAnythingIsWritten) {
  struct identity_case {
    const char* args;
    const char* what;
  };
  const identity_case cases[] = {
      {"render a.png a.png", "cannot write \"a.png\": it is the input \"a.png\""},
      {"render a.png ./a.png", "cannot write \"./a.png\": it is the input \"a.png\""},
      {"render a.png ../work/a.png", "cannot write \"../work/a.png\": it is the input"},
      {"render a.png hard.png", "cannot write \"hard.png\": it is the input \"a.png\""},
      {"render a.png link.png", "cannot write \"link.png\": it is the input \"a.png\""},
      {"render s.%d.png s.%d.png --frames 1-2", "frame 1: cannot write \"s.1.png\""},
      // The second frame's output is the first frame's input under another name.
      {"render s.%d.png t.%d.png --frames 1-2",
       "frame 2: cannot write \"t.2.png\": it is the "
       "input \"s.1.png\""},
  };
  save_noise(path("a.png"), 5, 3, 1);
  save_noise(path("s.1.png"), 5, 3, 2);
  save_noise(path("s.2.png"), 5, 3, 3);
  fs::create_hard_link(path("a.png"), path("hard.png"));
  fs::create_symlink("a.png", path("link.png"));
  fs::create_hard_link(path("s.1.png"), path("t.2.png"));
  const auto before = contents(dir / "work");
  for (const identity_case& c : cases) {
    SCOPED_TRACE(c.args);
    expect_one_error_line(run(c.args), c.what);
    EXPECT_EQ(contents(dir / "work"), before);
  }
}

using Temporaries = ldw_test::ToolTest;

TEST_F(Temporaries, ALongOutputNameWorks) {
  // 240 bytes is within the 255-byte limit of a name; the temporary's must not go past it.
  save_noise(path("in.png"), 5, 3, 1);
  const std::string name = std::string(236, 'n') + ".png";
  run_result r = run("render in.png " + name);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ldw_test::ToolTest::files(), (std::vector<std::string>{"in.png", name}));
}

TEST_F(Temporaries, OutputsGetTheModeOfTheUmask) {
  save_noise(path("in.png"), 5, 3, 1);
  const mode_t old = ::umask(027);
  run_result r = run("render in.png out.exr");
  ::umask(old);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(path("out.exr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Temporaries, ARunRemovesTheTemporariesOfKilledRunsOnly) {
  save_noise(path("in.png"), 5, 3, 1);
  // A process id that is surely gone: a child that has been waited for.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string host = ldw::temporary_host();
  const std::string dead = ldw::temporary_name("out.png", gone, host, 1);
  const std::string alive = ldw::temporary_name("out.png", ::getpid(), host, 2);
  const std::string elsewhere = ldw::temporary_name("out.png", gone, host + "x", 3);
  const std::string dead_link = ldw::temporary_name("other.png", gone, host, 4);
  for (const std::string& n : {dead, alive, elsewhere, std::string(".out.ldwtmp-notours.png")})
    std::ofstream(path(n)) << "partial";
  std::ofstream(path("victim.txt")) << "kept";
  fs::create_symlink("victim.txt", path(dead_link));
  run_result r = run("render in.png out.png");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected = {alive,    elsewhere, dead_link,   ".out.ldwtmp-notours.png",
                                       "in.png", "out.png", "victim.txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected);
  EXPECT_EQ(slurp(path("victim.txt")), "kept");
}

}  // namespace
