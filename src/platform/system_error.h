#pragma once
// The error category of the system's own error codes, with texts in UTF-8.
// On Windows the C++ library's std::system_category() asks FormatMessageA,
// which answers in the ANSI code page (1251 on a Russian system); this one
// asks FormatMessageW and converts. Elsewhere it is std::system_category().

#include <string>
#include <system_error>

namespace platform {

const std::error_category& system_category();

// The error code of the last failed system call (GetLastError / errno).
std::error_code last_system_error();

}  // namespace platform
