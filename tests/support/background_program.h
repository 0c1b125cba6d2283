#pragma once
// A real program left running while the test goes on, ended by the test or by
// itself (POSIX).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/wait_until.h"

namespace testing_support {

class BackgroundProgram {
 public:
  // Starts the program with its output discarded. Throws std::runtime_error
  // when it cannot be started.
  explicit BackgroundProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});
  // Kills the program if it still runs.
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Waits up to `timeout` for the program to end: its exit code (-1 when it
  // did not exit normally), or nullopt when it still runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  // Kills the program and waits for it.
  void kill();

 private:
  int pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace testing_support
