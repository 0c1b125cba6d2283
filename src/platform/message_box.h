#pragma once
// A system error message box, where the system has one.

#include <string>

namespace platform {

// Windows: shows a message box with no owner window, the error icon and a
// single OK button (MessageBoxW type MB_ICONERROR) and returns when the user
// has dismissed it; returns true. Elsewhere nothing is shown and it returns false.
bool show_error_message(const std::string& text, const std::string& caption);  // UTF-8

}  // namespace platform
