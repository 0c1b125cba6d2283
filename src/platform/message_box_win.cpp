/*
 * Widens both UTF-8 texts into temporaries that live until the MessageBoxW call returns.
 */
#include "message_box.h"

#include <windows.h>

#include "platform/wide_win.h"

namespace platform {

bool show_error_message(const std::string& text, const std::string& caption) {
  MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(caption).c_str(), MB_ICONERROR);
  return true;
}

}  // namespace platform
