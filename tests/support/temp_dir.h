#pragma once
// A fresh folder per test, removed with everything in it at the end.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "platform/text.h"

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("velmora_test_" + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Whether this system lets the tests make symbolic links (Wine cannot).
inline bool symlinks_supported() {
  static const bool supported = [] {
    TempDir dir;
    std::error_code ec;
    std::filesystem::create_directory_symlink(dir.path(), dir / "link", ec);
    return !ec;
  }();
  return supported;
}

inline void write_file(const std::filesystem::path& p, std::string_view content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// `text` with the line ends that the product writes its text files with
// (the settings file): CRLF on Windows, LF elsewhere.
inline std::string native_lines(std::string_view text) {
  if (platform::current_os() != platform::Os::windows) return std::string(text);
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Paths given as text are UTF-8 (as platform::utf8 and path::string() make
// them). A std::filesystem::path made straight from a std::string is not:
// MinGW's library reads the text in the C locale there, so these overloads
// take it apart as UTF-8.
inline void write_file(const std::string& p, std::string_view content) {
  write_file(platform::path_from_utf8(p), content);
}
inline void write_file(const char* p, std::string_view content) { write_file(platform::path_from_utf8(p), content); }
inline std::string read_file(const std::string& p) { return read_file(platform::path_from_utf8(p)); }
inline std::string read_file(const char* p) { return read_file(platform::path_from_utf8(p)); }

}  // namespace testing_support
