#pragma once
// Programs of the machine that runs the tests (python3 for the builds server,
// openssl for its certificates). A Windows test runs under Wine on Linux, and
// these are Linux programs there: Wine starts them but neither connects them
// to pipes nor reports their end, so the Windows twin runs them through
// /bin/sh with their output, exit code and process id in files. Elsewhere
// they are ordinary child processes. Twins: host_program_posix.cpp and
// host_program_win.cpp.

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace testing_support {

// `p` as a host program names it (under Wine: the Linux path of a Windows
// path, UTF-8); the path itself, as UTF-8, elsewhere.
std::string host_path(const std::filesystem::path& p);

// Runs a host program (argv[0] a host path) and waits for its end.
// `options.working_dir` is a path of this process, not a host path.
ProgramResult run_host_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// A host program that runs in the background for the life of the object,
// its standard output and error going to `output`, its standard input empty
// (POSIX: a pipe that closes when this process ends). It is stopped by the
// destructor.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

 private:
  TempDir work_;
  long long pid_ = -1;
  int stdin_fd_ = -1;
};

}  // namespace testing_support
