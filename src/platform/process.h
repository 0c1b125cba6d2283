#pragma once
// Starting other programs with an argument list: no shell ever sees the
// arguments. Windows quotes them into one command line by the rules that
// CommandLineToArgvW undoes; POSIX passes them to exec as they are.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.h"

namespace platform {

struct ProcessSpec {
  std::filesystem::path program;       // started directly, not searched for in PATH
  std::vector<std::string> arguments;  // UTF-8, after the program
  std::filesystem::path working_dir;   // empty: the caller's
  std::uint32_t creation_flags = 0;    // Windows process-creation flags (CREATE_NO_WINDOW, ...)
  bool new_hidden_console = false;     // Windows: a console of its own whose window starts hidden
};

// Starts the program, waits until it ends and returns its exit code (a POSIX
// program killed by a signal gives 128 + the signal number). Throws
// std::system_error when the program cannot be started.
int run_and_wait(const ProcessSpec& command);

// Starts the program and returns at once; it inherits none of the caller's
// handles and is never waited for. Throws std::system_error when the program
// cannot be started.
void start_detached(const ProcessSpec& command);

// Starts the program, passes on everything it writes to its standard output
// and error to this process's (as they come; on Windows through pipes, so
// that a GUI-subsystem program's output reaches the console or the file this
// process writes to), waits until it ends and returns its exit code. POSIX
// programs simply inherit the streams. Throws std::system_error when the
// program cannot be started.
int run_relaying_output(const ProcessSpec& command);

struct CapturedRun {
  int exit_code = 0;
  std::string output;  // everything the program wrote to its standard output, as bytes
};

// Starts the program with its standard output connected to a pipe, reads the
// pipe until the program closes it, then waits for the program. Standard
// input and error are not connected. Throws std::system_error when the
// program cannot be started.
CapturedRun run_and_capture(const ProcessSpec& command);

// The first file of that name in a folder of PATH, as the shell finds a
// command; on Windows a name without an extension is tried with each of
// PATHEXT's extensions (".exe" when PATHEXT is unset). The current folder is
// never searched unless PATH names it. Empty when nothing is found.
std::filesystem::path find_on_path(std::string_view name);

// The folder of the system's own programs: GetSystemDirectoryW on Windows
// ("C:\Windows\System32"); empty elsewhere and when the system cannot tell.
std::filesystem::path system_folder();

// Where a system command (schtasks, tasklist, taskkill; pgrep, pkill) is
// started from. On Windows "{name}.exe" in the system folder, never a folder
// of PATH: the uninstaller runs with administrator rights and the agent at
// every logon, and a program of that name planted in a folder of the user's
// PATH must not run in their place.
// Elsewhere the command found on PATH. Empty when there is none.
std::filesystem::path system_command(std::string_view name);

// Builds for tests only (the test suites, the test-key executable): system
// commands come from PATH on every system, so that recording stand-ins
// replace them. The product never calls this.
void take_system_commands_from_path(bool on) noexcept;

namespace detail {
// The failure to start `program`: "не удалось запустить PROGRAM: " and the
// system's text of `code` about it.
SystemError start_error(std::error_code code, const std::filesystem::path& program);

// The choice of system_command: from PATH when asked to or when there is no
// system folder, else "{name}.exe" in the system folder.
std::filesystem::path system_command(std::string_view name, const std::filesystem::path& system_folder, bool from_path);
}  // namespace detail

// Windows: starts the program with administrator rights through the shell's
// "runas" verb (the elevation prompt), no owner window, the given parameter
// text and working folder, shown normally. Returns whether the shell accepted
// the start; a refused prompt gives false. Elsewhere: false, nothing started.
bool start_elevated(const std::filesystem::path& program, const std::string& parameters,
                    const std::filesystem::path& working_dir) noexcept;

// One argument quoted for a Windows command line, so that CommandLineToArgvW
// (and the C runtime) give it back unchanged: an argument without blanks or
// quotes stays as it is unless `always` asks for quotes; otherwise it is
// enclosed in quotes, a quote inside gets a backslash, and backslashes before
// a quote or before the closing quote are doubled: D:\ becomes "D:\\".
// UTF-8 in, UTF-8 out.
std::string quote_argument(std::string_view argument, bool always = false);

}  // namespace platform
