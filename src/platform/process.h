#pragma once
// Starting other programs with an argument list: no shell ever sees the
// arguments. Windows quotes them into one command line by the rules that
// CommandLineToArgvW undoes; POSIX passes them to exec as they are.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct ProcessSpec {
  std::filesystem::path program;          // started directly, not searched for in PATH
  std::vector<std::string> arguments;     // UTF-8, after the program
  std::filesystem::path working_dir;      // empty: the caller's
  std::uint32_t creation_flags = 0;       // Windows process-creation flags (CREATE_NO_WINDOW, ...)
  bool new_hidden_console = false;        // Windows: a console of its own whose window starts hidden
};

// Starts the program, waits until it ends and returns its exit code (a POSIX
// program killed by a signal gives 128 + the signal number). Throws
// std::system_error when the program cannot be started.
int run_and_wait(const ProcessSpec& command);

// Starts the program and returns at once; it inherits none of the caller's
// handles and is never waited for. Throws std::system_error when the program
// cannot be started.
void start_detached(const ProcessSpec& command);

}  // namespace platform
