#pragma once
// What the Windows twins of run_program and ChildProcess both need to start
// a program: its command line, its environment block and the files that
// take its output. Windows only.

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace testing_support::win {

// The arguments (UTF-8, argv[0] the program) as one command line that
// CommandLineToArgvW and the C runtime split back into the same arguments.
std::wstring command_line(const std::vector<std::string>& argv);

// This process's variables with `changes` applied, names compared without
// regard to case (PATH replaces Path), sorted as CreateProcessW requires.
std::wstring environment_block(const decltype(ProgramOptions::env)& changes);

// A file handle the child inherits: created anew for writing, or opened for
// reading. Throws when the file cannot be opened.
HANDLE inheritable_file(const std::filesystem::path& path, bool write);

}  // namespace testing_support::win
