#include "support/run_program.h"

#include <filesystem>

#include "support/child_process.h"

namespace testing_support {

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
  // A child process whose end is awaited: one way of starting programs for
  // both (a program that cannot be executed exits with 127, as a shell's).
  ChildProcess child(argv, options);
  ProgramResult result;
  result.exit_code = child.wait();
  result.out = child.output();
  result.err = child.errors();
  return result;
}

std::size_t open_file_count() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/dev/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace testing_support
