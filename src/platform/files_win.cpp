#include "files.h"

#include <windows.h>

namespace platform {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // MoveFileExW with REPLACE_EXISTING is a single rename on the same volume;
  // the C runtime's rename refuses an existing target.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw std::filesystem::filesystem_error(
        "MoveFileExW", from, to, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
}

}  // namespace platform

namespace platform {

void copy_file_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The copy is made beside the destination and put in its place by one
  // rename: a process killed in the middle leaves the old file whole (and a
  // ".tmp" that the next copy replaces), never a torn one.
  std::filesystem::path tmp = to;
  tmp += L".tmp";
  SetFileAttributesW(tmp.c_str(), FILE_ATTRIBUTE_NORMAL);  // a leftover may be read-only
  DeleteFileW(tmp.c_str());
  // CopyFileW carries the content, the attributes (read-only included) and
  // the modification time; the access time is set from the source after.
  if (!CopyFileW(from.c_str(), tmp.c_str(), FALSE)) {
    throw std::filesystem::filesystem_error(
        "CopyFileW", from, to, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  WIN32_FILE_ATTRIBUTE_DATA attrs{};
  if (GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &attrs)) {
    HANDLE h = CreateFileW(tmp.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      SetFileTime(h, nullptr, &attrs.ftLastAccessTime, &attrs.ftLastWriteTime);
      CloseHandle(h);
    }
  }
  try {
    replace_file(tmp, to);
  } catch (...) {
    SetFileAttributesW(tmp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(tmp.c_str());
    throw;
  }
}

}  // namespace platform

namespace platform {

bool delete_at_restart(const std::filesystem::path& path) noexcept {
  return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

}  // namespace platform
