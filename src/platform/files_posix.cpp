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

#include "platform/stat_times.h"

namespace platform {

void copy_file_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) {
    throw std::filesystem::filesystem_error("stat", from, std::error_code(errno, std::generic_category()));
  }
  const posix::StatTimes stat = posix::stat_times(st);
  const struct timespec times[2] = {stat.access, stat.modification};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0 || ::chmod(to.c_str(), st.st_mode & 07777) != 0) {
    throw std::filesystem::filesystem_error("copy metadata", from, to, std::error_code(errno, std::generic_category()));
  }
}

}  // namespace platform

#include <unistd.h>

namespace platform {

void create_owner_only_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::filesystem::filesystem_error("create", path, std::error_code(errno, std::generic_category()));
  ::close(fd);
}

bool is_owner_only(const std::filesystem::path& path) {
  using std::filesystem::perms;
  return (std::filesystem::status(path).permissions() & (perms::group_all | perms::others_all)) == perms::none;
}

}  // namespace platform
