// The interrupt handler removes every temporary file being written when the signal comes, however
// many shots of the process are writing, and only those.
#include "plates/interrupt_cleanup.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(InterruptCleanup, RemovesEveryRegisteredFileAndDiesOfTheSignal) {
  const fs::path dir = fs::temp_directory_path() / ("ldw_temp_files_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto name = [&](const std::string& n) { return (dir / n).string(); };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ldw::install_interrupt_cleanup();
    for (const char* n : {"a.tmp", "b.tmp", "released.tmp", "unregistered.tmp"})
      std::ofstream(name(n)) << "partial";
    // Every slot taken and given back, twice: released slots serve later files.
    for (int round = 0; round < 2; ++round) {
      std::vector<std::unique_ptr<ldw::watched_temp_file>> held;
      for (int k = 0; k < ldw::watched_temp_file::max_watched; ++k)
        held.push_back(std::make_unique<ldw::watched_temp_file>(name("x" + std::to_string(k))));
    }
    // Two writes in flight, as two shots of one process have them, and one finished earlier.
    ldw::watched_temp_file a(name("a.tmp"));
    ldw::watched_temp_file b(name("b.tmp"));
    { ldw::watched_temp_file released(name("released.tmp")); }
    std::raise(SIGTERM);
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(fs::exists(name("a.tmp")));
  EXPECT_FALSE(fs::exists(name("b.tmp")));
  EXPECT_TRUE(fs::exists(name("released.tmp")));
  EXPECT_TRUE(fs::exists(name("unregistered.tmp")));
  fs::remove_all(dir);
}

TEST(InterruptCleanup, AnIgnoredSignalStaysIgnored) {
  // Under nohup SIGHUP comes in ignored: the run must live through a hangup and keep its files;
  // SIGTERM, not ignored, still gets the handler.
  const fs::path dir = fs::temp_directory_path() / ("ldw_ignored_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string temp = (dir / "frame.tmp").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGHUP, SIG_IGN);
    ldw::install_interrupt_cleanup();
    std::ofstream(temp) << "partial";
    ldw::watched_temp_file watched(temp);
    std::raise(SIGHUP);
    struct sigaction term {};
    ::sigaction(SIGTERM, nullptr, &term);
    ::_exit(term.sa_handler == SIG_DFL ? 3 : 7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the ignored hangup ended the process";
  EXPECT_EQ(WEXITSTATUS(status), 7) << "SIGTERM has no handler";
  EXPECT_TRUE(fs::exists(temp));
  fs::remove_all(dir);
}

}  // namespace
