#pragma once
// Windows only: the user's Internet settings with a proxy switched on, as a
// player's browser settings leave them; switched off and its server and
// exceptions removed again at the end. The Wine prefix of a test run is
// thrown away, but the settings are put back all the same.

#if defined(_WIN32)

#include <windows.h>

#include <string>

namespace testing_support {

class SystemProxySetting {
 public:
  explicit SystemProxySetting(const std::wstring& server, const std::wstring& exceptions = L"") {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0, nullptr,
                    0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    set_enabled(true);
    set_text(L"ProxyServer", server);
    if (!exceptions.empty()) set_text(L"ProxyOverride", exceptions);
  }
  ~SystemProxySetting() {
    set_enabled(false);
    RegDeleteValueW(key_, L"ProxyServer");
    RegDeleteValueW(key_, L"ProxyOverride");
    RegCloseKey(key_);
  }
  SystemProxySetting(const SystemProxySetting&) = delete;
  SystemProxySetting& operator=(const SystemProxySetting&) = delete;

  void set_enabled(bool on) {
    const DWORD value = on ? 1 : 0;
    RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }

 private:
  void set_text(const wchar_t* name, const std::wstring& text) {
    RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
};

}  // namespace testing_support

#endif
