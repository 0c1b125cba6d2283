/*
 * Lower-cases through UTF-16: widen, map with the system's table, narrow again.
 */
#include "text_case.h"

#include <windows.h>

#include <stdexcept>

#include "platform/wide_win.h"

namespace platform {

std::string lower_case(std::string_view text) {
  const std::wstring wide = win::widen(text);
  // LCMapStringEx rejects a zero length, so empty text must return before it.
  if (wide.empty()) return {};
  // The invariant locale: the same mapping whatever the user's language.
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                              nullptr, 0, nullptr, nullptr, 0);
  if (n <= 0) throw std::runtime_error("LCMapStringEx failed: " + std::to_string(GetLastError()));
  // The source length was passed explicitly, so n counts no terminator and the string fits
  // exactly.
  std::wstring lower(static_cast<std::size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), lower.data(), n,
                nullptr, nullptr, 0);
  return win::narrow(lower);
}

}  // namespace platform
