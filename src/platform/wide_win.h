/*
 * Each conversion calls the API twice, first without an output buffer to learn the length, then to
 * fill a string of that length.
 */
#pragma once
// UTF-8 <-> UTF-16 for the wide Windows calls of the Windows twins.

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win {

inline std::wstring widen(std::string_view s) {
  // The API treats a zero length as an error, so empty input is answered here.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  // A failed sizing call returns 0 and so gives an empty string.
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace platform::win
