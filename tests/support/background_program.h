#pragma once
// A real program left running while the test goes on, ended by the test or by
// itself (POSIX).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"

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

// Polls `condition` until it holds or `timeout` passes; returns its last answer.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace testing_support
