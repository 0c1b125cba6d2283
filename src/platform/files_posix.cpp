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
#include <unistd.h>

#include "platform/copy_content.h"
#include "platform/stat_times.h"

namespace platform {

std::filesystem::path stage_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The copy is made beside the destination and put in its place by one
  // rename: a process killed in the middle leaves the old file whole (and a
  // ".tmp" that the next copy replaces), never a torn one.
  std::filesystem::path tmp = to;
  tmp += ".tmp";
  discard_staged_copy(tmp);  // a leftover, possibly read-only
  const auto fail = [&](const char* what) {
    throw std::filesystem::filesystem_error(what, from, to, std::error_code(errno, std::generic_category()));
  };
  int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) fail("open");
  int copy = -1;
  try {
    struct stat st {};
    if (::fstat(source, &st) != 0) fail("stat");
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      fail("copy: not a regular file");
    }
    copy = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (copy < 0) fail("open");
    posix::copy_content(source, copy, from, tmp);
    const posix::StatTimes stat = posix::stat_times(st);
    const struct timespec times[2] = {stat.access, stat.modification};
    if (::futimens(copy, times) != 0 || ::fchmod(copy, st.st_mode & 07777) != 0) fail("copy metadata");
    const int closed = ::close(copy);
    copy = -1;
    if (closed != 0) fail("close");
    ::close(source);
    return tmp;
  } catch (...) {
    if (copy >= 0) ::close(copy);
    ::close(source);
    discard_staged_copy(tmp);
    throw;
  }
}

void discard_staged_copy(const std::filesystem::path& staged) noexcept {
  std::error_code ignored;
  std::filesystem::remove(staged, ignored);
}

}  // namespace platform

namespace platform {

bool delete_at_restart(const std::filesystem::path&) noexcept { return false; }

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

namespace platform {

std::int64_t last_write_ns(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw std::filesystem::filesystem_error("stat", path, std::error_code(errno, std::generic_category()));
  }
  const struct timespec t = posix::stat_times(st).modification;
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void set_last_write_ns(const std::filesystem::path& path, std::int64_t ns) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1'000'000'000;
    --times[1].tv_sec;
  }
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::filesystem::filesystem_error("utimensat", path, std::error_code(errno, std::generic_category()));
  }
}

}  // namespace platform
