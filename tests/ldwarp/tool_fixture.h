// A fixture that runs the built ldwarp in a folder of its own and reads what it left there.
#ifndef TESTS_LDWARP_TOOL_FIXTURE_H
#define TESTS_LDWARP_TOOL_FIXTURE_H

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ldw_test {

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ToolTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          (std::string("ldwarp_") + info->test_suite_name() + "_" + info->name() + "_" +
           std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "work");
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }

  // Files the test made and the tool wrote live in work/; the run's own streams beside it.
  std::string path(const std::string& name) const { return (dir / "work" / name).string(); }

  // Every name in work/, hidden files included, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "work"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs ldwarp with `args` (quoted for the shell) in work/, with `input` on standard input.
  run_result run(const std::string& args, const std::string& input = "") const {
    std::ofstream(dir / "stdin.txt", std::ios::binary) << input;
    std::string cmd = "cd '" + (dir / "work").string() + "' && '" + LDWARP_EXE + "' " + args +
                      " < '" + (dir / "stdin.txt").string() + "' > '" +
                      (dir / "stdout.txt").string() + "' 2> '" + (dir / "stderr.txt").string() +
                      "'";
    int raw = std::system(cmd.c_str());
    run_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "stdout.txt");
    r.err = slurp(dir / "stderr.txt");
    return r;
  }
};

// A failure: a non-zero exit and one line on standard error, prefixed with the tool's name,
// naming `what`.
inline void expect_one_error_line(const run_result& r, const std::string& what) {
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err.rfind("ldwarp: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
}

}  // namespace ldw_test

#endif  // TESTS_LDWARP_TOOL_FIXTURE_H
