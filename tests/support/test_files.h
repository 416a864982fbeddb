// Files of a test: a folder of the running test's own, and a file read whole.
#ifndef TESTS_SUPPORT_TEST_FILES_H
#define TESTS_SUPPORT_TEST_FILES_H

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace test_files {

// <temp>/<prefix><test name>_<process id>, with whatever an earlier run left there removed; not
// created. The process id keeps runs of the same test in parallel apart.
inline std::filesystem::path fresh_test_folder(const std::string& prefix) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
       std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  return dir;
}

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fixture with a fresh folder of the test's own, `dir`, removed after a test that passed (kept
// after a failure, to look at).
class folder_test : public ::testing::Test {
 protected:
  explicit folder_test(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    dir = fresh_test_folder(prefix_);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  // The names of the folder's files, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir;

 private:
  std::string prefix_;
};

}  // namespace test_files

#endif  // TESTS_SUPPORT_TEST_FILES_H
