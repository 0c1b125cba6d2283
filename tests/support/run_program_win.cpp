/*
 * Runs a program to its end and returns its exit code and output. Output goes to files in a
 * temporary folder, read once the program has ended, so nothing has to drain a pipe meanwhile and
 * a large output cannot block the program.
 */
#include "support/run_program.h"

#include <windows.h>

#include <stdexcept>

#include "platform/text.h"
#include "support/process_start_win.h"
#include "support/temp_dir.h"

namespace testing_support {

using win::command_line;
using win::environment_block;
using win::inheritable_file;

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
  TempDir capture;
  const auto out_path = capture / "out";
  const auto err_path = capture / "err";
  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring line = command_line(argv);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = inheritable_file(out_path, true);
  si.hStdError = inheritable_file(err_path, true);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  si.hStdInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  std::wstring env = environment_block(options.env);
  const std::wstring program = platform::path_from_utf8(argv.at(0)).wstring();
  const std::wstring dir = options.working_dir.wstring();
  PROCESS_INFORMATION pi{};
  // The program is named apart from the command line, so PATH is not searched. Inheritance must be
  // on for the three standard handles to reach it, and CREATE_UNICODE_ENVIRONMENT says that the
  // block holds wide characters.
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                                      dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  // The child has its own copies by now, and after a failed start these still need closing.
  CloseHandle(si.hStdOutput);
  CloseHandle(si.hStdError);
  if (si.hStdInput != INVALID_HANDLE_VALUE) CloseHandle(si.hStdInput);
  ProgramResult result;
  if (!started) {
    result.exit_code = 127;  // as a POSIX shell says for a program it cannot start
    result.err = "cannot start " + argv.at(0);
    return result;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Codes above INT_MAX turn negative: 0xC0000005 becomes -1073741819.
  result.exit_code = static_cast<int>(code);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

std::size_t open_file_count() {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count)) throw std::runtime_error("GetProcessHandleCount failed");
  return count;
}

}  // namespace testing_support
