#include "console.h"

#include <windows.h>

#include <string>

#include "platform/wide_win.h"

namespace platform {

namespace {

bool write_console(HANDLE console, std::string_view text) {
  const std::wstring wide = win::widen(text);
  DWORD written = 0;
  return WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != FALSE;
}

void write_bytes(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

// A GUI-subsystem program gets no standard handles of its own: the console
// of the program that started it (cmd, PowerShell) is reached by attaching to
// it. Attached once, the process stays attached until it ends.
HANDLE parent_console() {
  static HANDLE console = [] {
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) {
      return INVALID_HANDLE_VALUE;  // the parent has no console (Explorer, the task scheduler)
    }
    // ERROR_ACCESS_DENIED: this process has a console already.
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }();
  return console;
}

}  // namespace

void write_output(OutputStream stream, std::string_view text) noexcept {
  try {
    const HANDLE handle = GetStdHandle(stream == OutputStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle && handle != INVALID_HANDLE_VALUE) {
      DWORD mode = 0;
      // A console takes UTF-16; a file or a pipe gets the UTF-8 bytes.
      if (GetConsoleMode(handle, &mode)) {
        write_console(handle, text);
      } else {
        write_bytes(handle, text);
      }
      return;
    }
    const HANDLE console = parent_console();
    if (console != INVALID_HANDLE_VALUE) write_console(console, text);
  } catch (...) {
  }
}

}  // namespace platform
