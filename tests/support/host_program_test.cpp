// The tests' own way of starting programs of the host leaves the test
// process as it was: under Wine a Linux program is started outside of
// Windows' process table, and what CreateProcessW reports of it is no handle
// of this process.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/host_program.h"
#include "support/temp_dir.h"

using testing_support::TempDir;

// Every open file of the process is still open after host programs have run:
// a start that closed a handle it was not given would close one of these (or
// a lock's event, which then never wakes its waiter).
TEST(HostProgram, StartingOneClosesNothingOfTheTestProcess) {
  TempDir dir;
  std::vector<std::unique_ptr<std::ifstream>> files;
  for (int i = 0; i < 200; ++i) {
    const auto path = dir / ("file " + std::to_string(i));
    std::ofstream(path) << "content " << i;
    files.push_back(std::make_unique<std::ifstream>(path));
    ASSERT_TRUE(*files.back()) << i;
  }
  for (int round = 0; round < 10; ++round) {
    const testing_support::ProgramResult result = testing_support::run_host_program({"/bin/sh", "-c", "exit 3"});
    ASSERT_EQ(result.exit_code, 3) << result.err;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string word, number;
    *files[i] >> word >> number;
    EXPECT_EQ(word + " " + number, "content " + std::to_string(i)) << "file " << i << " was closed under the test";
  }
}
