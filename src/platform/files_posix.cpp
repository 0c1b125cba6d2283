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
#include "platform/copy_through.h"
#include "platform/stat_times.h"

namespace platform {

namespace {

// The content of `from` into `to` through this process, each block shown to
// `seen` before it is written.
void copy_showing(int from, int to, const std::filesystem::path& from_path, const std::filesystem::path& to_path,
                  const CopiedBytes& seen) {
  const auto fail = [&](const char* what) {
    throw std::filesystem::filesystem_error(what, from_path, to_path, std::error_code(errno, std::generic_category()));
  };
#ifdef __linux__
  // What is written goes on to the disk while the rest is read and hashed,
  // so that the flush at the end has little left to wait for.
  constexpr off_t WRITE_OUT_STEP = 16 * 1024 * 1024;
  off_t written = 0;
  off_t sent_out = 0;
#endif
  platform::copy_through(
      [&](char* data, std::size_t size) {
        for (;;) {
          const ssize_t n = ::read(from, data, size);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) fail("read");
          return static_cast<std::size_t>(n);
        }
      },
      [&](const char* data, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
          const ssize_t w = ::write(to, data + done, size - done);
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) fail("write");
          done += static_cast<std::size_t>(w);
        }
#ifdef __linux__
        written += static_cast<off_t>(size);
        if (written - sent_out >= WRITE_OUT_STEP) {
          // Only a start: a failure shows at the flush.
          ::sync_file_range(to, sent_out, written - sent_out, SYNC_FILE_RANGE_WRITE);
          sent_out = written;
        }
#endif
      },
      seen);
}

}  // namespace

std::filesystem::path stage_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  return stage_copy(from, to, CopiedBytes{});
}

std::filesystem::path stage_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const CopiedBytes& seen) {
  // The copy is made beside the destination under a name of its own and put
  // in its place by one rename: a process killed in the middle leaves the old
  // file whole, never a torn one, and two writers never share a temporary.
  const std::filesystem::path tmp = unique_temporary_for(to);
  const auto fail = [&](const char* what) {
    throw std::filesystem::filesystem_error(what, from, to, std::error_code(errno, std::generic_category()));
  };
  // Without waiting: opening a FIFO for reading would block until a writer
  // comes. The check for a regular file follows.
  int source = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (source < 0) fail("open");
  int copy = -1;
  bool created = false;
  try {
    struct stat st {};
    if (::fstat(source, &st) != 0) fail("stat");
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      fail("copy: not a regular file");
    }
    const int flags = ::fcntl(source, F_GETFL);
    if (flags < 0 || ::fcntl(source, F_SETFL, flags & ~O_NONBLOCK) != 0) fail("fcntl");
    // Exclusive: a link planted under the temporary name is never written through.
    copy = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (copy < 0) fail("open");
    created = true;
    if (seen) {
      copy_showing(source, copy, from, tmp, seen);
    } else {
      posix::copy_content(source, copy, from, tmp);
    }
    const posix::StatTimes stat = posix::stat_times(st);
    const struct timespec times[2] = {stat.access, stat.modification};
    if (::futimens(copy, times) != 0 || ::fchmod(copy, st.st_mode & 07777) != 0) fail("copy metadata");
    // On the disk before the rename: after a power cut the destination is
    // the old file or the whole new one, never an empty one.
    if (::fsync(copy) != 0) fail("fsync");
    const int closed = ::close(copy);
    copy = -1;
    if (closed != 0) fail("close");
    ::close(source);
    return tmp;
  } catch (...) {
    if (copy >= 0) ::close(copy);
    ::close(source);
    if (created) discard_staged_copy(tmp);
    throw;
  }
}

void discard_staged_copy(const std::filesystem::path& staged) noexcept {
  std::error_code ignored;
  std::filesystem::remove(staged, ignored);
}

std::filesystem::path put_staged_copy_keeping_replaced(const std::filesystem::path& staged,
                                                       const std::filesystem::path& to) {
  std::filesystem::path kept = unique_temporary_for(to);
  // link(2) gives the entry itself a second name, a link included: nothing
  // is followed. Without one (no file there, a file system without hard
  // links) the rename frees the old file at once.
  if (::link(to.c_str(), kept.c_str()) != 0) kept.clear();
  try {
    put_staged_copy(staged, to);
  } catch (...) {
    if (!kept.empty()) discard_staged_copy(kept);
    throw;
  }
  return kept;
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

#include <dirent.h>

#include <cstring>

namespace platform {

namespace {

[[noreturn]] void throw_errno(const char* what, const std::filesystem::path& path, int error = errno) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// An open descriptor, closed when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void write_all(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write", path);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

EntryKind entry_kind(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? EntryKind::missing : EntryKind::other;
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  if (S_ISREG(st.st_mode)) return EntryKind::regular;
  return EntryKind::other;
}

EntryKind checked_entry_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::missing;
    throw_errno("lstat", path);
  }
  return entry_kind(path);
}

void write_file_atomically(const std::filesystem::path& target, std::string_view content) {
  const std::filesystem::path tmp = unique_temporary_for(target);
  Fd out;
  out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out.fd < 0) throw_errno("create", tmp);
  try {
    write_all(out.fd, content, tmp);
    // On the disk before the rename: a crash then leaves the old file or
    // the whole new one, never an empty one.
    if (::fsync(out.fd) != 0) throw_errno("fsync", tmp);
    const int closed = ::close(out.fd);
    out.fd = -1;
    if (closed != 0) throw_errno("close", tmp);
    replace_file(tmp, target);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  Fd in;
  in.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw_errno("open", path);
  }
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw_errno("stat", path);
  if (!S_ISREG(st.st_mode)) throw_errno("not a regular file", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) throw_errno("file too large", path, EFBIG);
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(in.fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("read", path);
    }
    if (n == 0) break;
    text.append(block, static_cast<std::size_t>(n));
    if (text.size() > max_bytes) throw_errno("file too large", path, EFBIG);  // grew while read
  }
  return text;
}

void append_to_file(const std::filesystem::path& path, std::string_view text) {
  Fd out;
  out.fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (out.fd < 0) throw_errno("open", path);
  struct stat st {};
  if (::fstat(out.fd, &st) != 0) throw_errno("stat", path);
  if (!S_ISREG(st.st_mode)) throw_errno("not a regular file", path, EINVAL);
  write_all(out.fd, text, path);
}

std::error_code remove_tree(const std::filesystem::path& path) noexcept {
  // The C++ library of Linux and macOS looks at each entry with lstat and
  // removes a link without entering it.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec;
}

std::vector<std::filesystem::path> list_tree(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> entries;
  // Links to folders are not followed unless asked for.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) entries.push_back(entry.path());
  return entries;
}

}  // namespace platform
