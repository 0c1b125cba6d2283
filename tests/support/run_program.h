#pragma once
// Runs a real program and collects its exit code and output. Twins:
// run_program_posix.cpp and run_program_win.cpp.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

struct ProgramOptions {
  std::filesystem::path working_dir;                      // empty: inherit
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes the variable
};

// argv[0] is the program's path (UTF-8), not searched for in PATH.
ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// Number of files (descriptors, handles) this process has open: shows that
// an operation closed what it opened.
std::size_t open_file_count();

}  // namespace testing_support
