#include "proxy.h"

#include <windows.h>

#include "platform/wide_win.h"

#include <vector>

namespace platform {

namespace {

constexpr wchar_t INTERNET_SETTINGS[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::wstring read_string(const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, INTERNET_SETTINGS, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0) {
    return {};
  }
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
  if (RegGetValueW(HKEY_CURRENT_USER, INTERNET_SETTINGS, name, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  return std::wstring(buffer.data());
}

}  // namespace

std::optional<SystemProxy> system_proxy(const std::string& scheme) {
  DWORD enabled = 0;
  DWORD size = sizeof enabled;
  if (RegGetValueW(HKEY_CURRENT_USER, INTERNET_SETTINGS, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled, &size) !=
          ERROR_SUCCESS ||
      enabled == 0) {
    return std::nullopt;
  }
  return detail::parse_system_proxy(win::narrow(read_string(L"ProxyServer")),
                                    win::narrow(read_string(L"ProxyOverride")), scheme);
}

}  // namespace platform
