#include "message_box.h"

#include <windows.h>

namespace platform {

bool show_error_message(const std::wstring& text, const std::wstring& caption) {
  MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
  return true;
}

}  // namespace platform
