#include "system.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/system_error.h"
#include "platform/wide_win.h"
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

Os current_os() { return Os::windows; }

std::filesystem::path executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      throw std::filesystem::filesystem_error("GetModuleFileNameW", last_system_error());
    }
    if (n < buffer.size()) {
      return std::filesystem::weakly_canonical(std::filesystem::path(std::wstring(buffer.data(), n)));
    }
    buffer.resize(buffer.size() * 2);  // the path was truncated
  }
}

std::uint32_t no_window_flags() { return CREATE_NO_WINDOW; }

bool set_app_user_model_id(const std::wstring& id) {
  return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(id.c_str()));
}

std::vector<std::string> command_line_utf8(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  // If the split fails, the caller gets an empty list, without even the program name.
  if (!wide) return args;
  for (int i = 0; i < count; ++i) {
    args.push_back(win::narrow(wide[i]));
  }
  // The array and its strings are one allocation, so a single call frees them all.
  LocalFree(wide);
  return args;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = win::widen(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // An empty value also returns 0, so the old error code is cleared first to tell it from an
    // unset variable.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < buffer.size()) return win::narrow(std::wstring_view(buffer.data(), n));
    // A value of 300 characters returns 301 first and 300 on the retry. The loop also covers a
    // value that grows between the calls.
    buffer.resize(n);  // n is the size needed, terminator included
  }
}

void set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
  // _wputenv_s keeps the C runtime's copies and the process block in step;
  // an empty value removes the variable.
  const std::wstring wide_value = value ? win::widen(*value) : std::wstring();
  if (_wputenv_s(win::widen(name).c_str(), wide_value.c_str()) != 0) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "_wputenv_s " + std::string(name));
  }
}

std::filesystem::path home_dir() {
  const wchar_t* home = _wgetenv(L"USERPROFILE");
  return home ? std::filesystem::path(home) : std::filesystem::path();
}

}  // namespace platform

namespace platform {

bool is_user_an_admin() noexcept { return IsUserAnAdmin() != FALSE; }

bool running_under_wine() noexcept {
  // ntdll is already loaded in the process, and GetModuleHandleW takes no reference, so nothing is
  // released.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace platform
