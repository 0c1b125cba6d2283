#pragma once
// Text helpers that every module shares, the same on every system: UTF-8 for
// paths (Windows paths are wide), ASCII white space and letter case, and the
// strict UTF-8 check.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline std::string utf8(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline std::filesystem::path path_from_utf8(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `s` without ASCII white space at either end.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

// Offset of the first byte that does not begin a well-formed UTF-8 sequence
// (the Unicode standard's rules: no overlong forms, no surrogates, nothing
// above U+10FFFF); std::string_view::npos when all of `s` is well-formed.
std::size_t utf8_error_offset(std::string_view s);

// The length of `s` without a UTF-8 sequence that its last bytes begin but do
// not finish: text read in pieces is passed on whole characters at a time.
// Bytes that are no UTF-8 at all are not held back.
std::size_t complete_utf8_prefix(std::string_view s);

}  // namespace platform
