#pragma once
// The error category of the system's own error codes, with texts in UTF-8.
// On Windows the C++ library's std::system_category() asks FormatMessageA,
// which answers in the ANSI code page (1251 on a Russian system); this one
// asks FormatMessageW and converts. Elsewhere it is std::system_category().

#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

// A failed system call whose text is complete as given: what() is the text
// alone, the code stays for callers that look at it.
class SystemError : public std::system_error {
 public:
  SystemError(std::error_code code, std::string text) : std::system_error(code), text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The system's text for `code`, its inserts ("%1" of "Ошибка в формате EXE
// для %1.") filled with `subject`, as the system's own dialogs fill them with
// the file concerned.
std::string system_message(int code, const std::filesystem::path& subject);

const std::error_category& system_category();

// The error code of the last failed system call (GetLastError / errno).
std::error_code last_system_error();

}  // namespace platform
