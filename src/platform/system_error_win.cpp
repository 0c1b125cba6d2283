#include "system_error.h"

#include <windows.h>

#include "platform/text.h"
#include "platform/wide_win.h"

namespace platform {

namespace {

class Utf8SystemCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "system"; }

  std::string message(int code) const override {
    wchar_t* buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0 || !buffer) return "error " + std::to_string(static_cast<unsigned long>(static_cast<DWORD>(code)));
    std::string text = win::narrow(std::wstring_view(buffer, n));
    LocalFree(buffer);
    return std::string(trim(text));  // the system's texts end with ".\r\n"
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    // The C++ library maps Windows codes to the portable conditions.
    return std::system_category().default_error_condition(code);
  }
};

}  // namespace

const std::error_category& system_category() {
  // Error categories compare by address, so all codes must share this one instance.
  static const Utf8SystemCategory category;
  return category;
}

// The DWORD is stored as int; message casts it back without loss.
std::error_code last_system_error() { return {static_cast<int>(GetLastError()), system_category()}; }

std::string system_message(int code, const std::filesystem::path& subject) {
  // Every insert names the subject; a text has at most nine (%1 to %9).
  const std::wstring text = subject.wstring();
  DWORD_PTR inserts[9];
  for (DWORD_PTR& insert : inserts) insert = reinterpret_cast<DWORD_PTR>(text.c_str());
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, reinterpret_cast<va_list*>(inserts));
  if (n == 0 || !buffer) return system_category().message(code);
  std::string message = win::narrow(std::wstring_view(buffer, n));
  LocalFree(buffer);
  return std::string(trim(message));
}

}  // namespace platform
