// What the farm tests share: frame lists, and a program run in a test's folder.
#ifndef TESTS_FARM_FARM_TEST_SUPPORT_H
#define TESTS_FARM_FARM_TEST_SUPPORT_H

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "farm/process.h"

namespace farm_test {

// first, first + 1, ..., last.
inline std::vector<int> range(int first, int last) {
  std::vector<int> v;
  for (int f = first; f <= last; ++f)
    v.push_back(f);
  return v;
}

// `program` with `args`, run through env in the folder `dir` with `env_args` (env's own options and
// NAME=VALUE settings) before it. A program that cannot be run fails the test and gives exit code
// -1 with the reason as its standard error.
inline ldw::program_output run_in(const std::filesystem::path& dir,
                                  const std::vector<std::string>& env_args,
                                  const std::string& program,
                                  const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"env", "--chdir=" + dir.string()};
  argv.insert(argv.end(), env_args.begin(), env_args.end());
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  ldw::result<ldw::program_output> r = ldw::run_program(argv);
  EXPECT_TRUE(r) << r.message();
  return r ? *r : ldw::program_output{-1, "", r.message()};
}

}  // namespace farm_test

#endif  // TESTS_FARM_FARM_TEST_SUPPORT_H
