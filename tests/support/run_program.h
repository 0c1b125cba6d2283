#pragma once
// Runs a real program and collects its exit code and output (POSIX).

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
  std::filesystem::path working_dir;                        // empty: inherit
  std::map<std::string, std::optional<std::string>> env;    // nullopt removes the variable
};

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

}  // namespace testing_support
