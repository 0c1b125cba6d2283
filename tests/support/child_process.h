#pragma once
// A real child process that a test starts, watches and kills hard (SIGKILL on
// POSIX, TerminateProcess on Windows): the kill that a logoff, a shutdown or
// a kill by name gives, with no chance to clean up.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace testing_support {

class ChildProcess {
 public:
  // Starts argv[0] with the rest as its arguments; standard output and error
  // go to files of their own (output(), errors()). The environment changes of
  // `options` apply to the child only. Throws std::runtime_error when it
  // cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const ProgramOptions& options = {});
  // Kills the child when it still runs (on Windows, with whatever it started).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Ends the child at once; nothing of it runs after this returns. On
  // Windows the processes that it started end with it.
  void kill_hard();
  // Waits for the end; the exit code, or -1 when it did not exit normally.
  int wait();
  // The exit code when it has ended, else nullopt; does not wait.
  std::optional<int> poll();

  std::string output() const;
  std::string errors() const;

 private:
  std::filesystem::path out_, err_;
  std::intptr_t handle_ = -1;
  std::intptr_t job_ = 0;  // Windows: the job that holds the child and what it starts
  std::optional<int> exit_code_;
};

}  // namespace testing_support
