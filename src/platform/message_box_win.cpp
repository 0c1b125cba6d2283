#include "message_box.h"

#include <windows.h>

namespace platform {

namespace {

std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace

bool show_error_message(const std::string& text, const std::string& caption) {
  MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), MB_ICONERROR);
  return true;
}

}  // namespace platform
