#include "folder_lock.h"

#include <windows.h>

#include <system_error>
#include <utility>

namespace platform {

namespace {
constexpr wchar_t LOCK_FILE_NAME[] = L"in_use.lock";
}

// A file in the folder held open without sharing: nobody else can open it
// while the holder lives, and it goes with its last handle (the system closes
// the handles of a process that dies). Creating it takes the lock in the same
// step, so a folder never holds an unlocked lock file of a live job.
std::optional<FolderLock> FolderLock::try_lock(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / LOCK_FILE_NAME;
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A holder's open file answers with a sharing violation, or with access
    // denied while it is being deleted; access denied without such a file is
    // a folder that this user may not write.
    if (error == ERROR_SHARING_VIOLATION) return std::nullopt;
    if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
      return std::nullopt;
    throw std::filesystem::filesystem_error("cannot lock folder", folder,
                                            std::error_code(static_cast<int>(error), std::system_category()));
  }
  return FolderLock(reinterpret_cast<std::intptr_t>(h));
}

void FolderLock::release() noexcept {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

}  // namespace platform
