#include "system.h"

#include <windows.h>
#include <shellapi.h>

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
      throw std::filesystem::filesystem_error(
          "GetModuleFileNameW", std::error_code(static_cast<int>(GetLastError()), std::system_category()));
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
  if (!wide) return args;
  for (int i = 0; i < count; ++i) {
    args.push_back(win::narrow(wide[i]));
  }
  LocalFree(wide);
  return args;
}

std::filesystem::path home_dir() {
  const wchar_t* home = _wgetenv(L"USERPROFILE");
  return home ? std::filesystem::path(home) : std::filesystem::path();
}

}  // namespace platform

namespace platform {

std::optional<std::string> environment_variable(std::string_view name) {
  const wchar_t* value = _wgetenv(win::widen(name).c_str());
  if (!value) return std::nullopt;
  return win::narrow(value);
}

void set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
  // _wputenv_s keeps the C library's copy (read by _wgetenv) and the
  // process environment that child processes inherit in step.
  const std::wstring wide_name = win::widen(name);
  const std::wstring wide_value = value ? win::widen(*value) : std::wstring();
  if (const errno_t rc = _wputenv_s(wide_name.c_str(), wide_value.c_str()); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "set environment " + std::string(name));
  }
}

bool is_user_an_admin() noexcept { return IsUserAnAdmin() != FALSE; }

}  // namespace platform
