#pragma once
// UTF-8 text for paths, the same on every system (Windows paths are wide).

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

}  // namespace platform
