#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace platform {

// flock on the folder itself: the lock exists as soon as the folder is
// opened, before anything is written into it, and it ends with the last
// descriptor, which the system closes when the process dies.
std::optional<FolderLock> FolderLock::try_lock(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw std::filesystem::filesystem_error("cannot open folder", folder,
                                            std::error_code(errno, std::generic_category()));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    throw std::filesystem::filesystem_error("cannot lock folder", folder,
                                            std::error_code(error, std::generic_category()));
  }
  return FolderLock(fd);
}

void FolderLock::release() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace platform
