#include "process.h"

#include <windows.h>

#include "platform/system_error.h"
#include "platform/text.h"
#include "platform/wide_win.h"

#include <memory>
#include <system_error>

namespace platform {

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Quotes one argument so that CommandLineToArgvW gives it back unchanged:
// backslashes are literal except before a quote, where they are doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

Handle start(const ProcessSpec& command) {
  std::wstring line;
  append_quoted(line, command.program.wstring());
  for (const auto& arg : command.arguments) {
    line += L' ';
    append_quoted(line, win::widen(arg));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  DWORD flags = command.creation_flags | CREATE_UNICODE_ENVIRONMENT;
  if (command.new_hidden_console) {
    flags |= CREATE_NEW_CONSOLE;
    si.dwFlags |= STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION pi{};
  std::wstring dir = command.working_dir.wstring();
  // bInheritHandles FALSE: the program gets none of our handles.
  if (!CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    throw std::system_error(last_system_error(), "cannot start " + utf8(command.program));
  }
  CloseHandle(pi.hThread);
  return Handle(pi.hProcess);
}

}  // namespace

int run_and_wait(const ProcessSpec& command) {
  Handle process = start(command);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) {
    throw std::system_error(last_system_error(), "GetExitCodeProcess");
  }
  return static_cast<int>(code);
}

void start_detached(const ProcessSpec& command) { start(command); }

}  // namespace platform
