#include "temp_dir.h"

#include <windows.h>

#include <random>

#include "platform/system_error.h"
#include "platform/wide_win.h"

namespace platform {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  static const wchar_t alphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  const std::wstring wide_prefix = win::widen(prefix);
  DWORD error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name = wide_prefix;
    for (int i = 0; i < 10; ++i) name += alphabet[random() % 36];
    std::filesystem::path candidate = base / name;
    // CreateDirectoryW fails on an existing name (a folder or a link planted
    // there), so the folder is always new. The user's temporary folder is
    // private to the user already.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
  }
  throw std::filesystem::filesystem_error("cannot create temporary folder", base,
                                          std::error_code(static_cast<int>(error), system_category()));
}

}  // namespace platform
