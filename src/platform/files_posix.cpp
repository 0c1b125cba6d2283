#include "files.h"

#include <cerrno>
#include <cstdio>

namespace platform {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename(2) replaces the target atomically.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    throw std::filesystem::filesystem_error("rename", from, to, std::error_code(errno, std::generic_category()));
  }
}

}  // namespace platform

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

void copy_file_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The copy is made beside the destination and put in its place by one
  // rename: a process killed in the middle leaves the old file whole (and a
  // ".tmp" that the next copy replaces), never a torn one.
  std::filesystem::path tmp = to;
  tmp += ".tmp";
  std::error_code ignored;
  std::filesystem::remove(tmp, ignored);  // a leftover, possibly read-only
  try {
    std::filesystem::copy_file(from, tmp, std::filesystem::copy_options::overwrite_existing);
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) {
      throw std::filesystem::filesystem_error("stat", from, std::error_code(errno, std::generic_category()));
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, tmp.c_str(), times, 0) != 0 || ::chmod(tmp.c_str(), st.st_mode & 07777) != 0) {
      throw std::filesystem::filesystem_error("copy metadata", from, to,
                                              std::error_code(errno, std::generic_category()));
    }
    replace_file(tmp, to);
  } catch (...) {
    std::filesystem::remove(tmp, ignored);
    throw;
  }
}

}  // namespace platform

namespace platform {

bool delete_at_restart(const std::filesystem::path&) noexcept { return false; }

}  // namespace platform
