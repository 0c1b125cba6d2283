#include "copy_content.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/io_buffer.h"

namespace platform::posix {

namespace {

[[noreturn]] void raise(const char* what, const std::filesystem::path& from, const std::filesystem::path& to) {
  throw std::filesystem::filesystem_error(what, from, to, std::error_code(errno, std::generic_category()));
}

// The answers with which copy_file_range says that it cannot serve these two
// files (another file system, an old kernel, a special file), not that the
// copy failed.
bool not_served(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == EBADF ||
         error == ETXTBSY;
}

}  // namespace

void copy_content(int from, int to, const std::filesystem::path& from_path, const std::filesystem::path& to_path) {
  if (::ioctl(to, FICLONE, from) == 0) return;

  // One call moves up to this much; the kernel copies page by page without
  // the bytes passing through this process.
  constexpr std::size_t STEP = 64 * 1024 * 1024;
  bool first = true;
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, STEP, 0);
    if (n > 0) {
      first = false;
      continue;
    }
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (first && not_served(errno)) break;
    raise("copy_file_range", from_path, to_path);
  }

  IoBuffer buffer(LARGE_WRITE_SIZE);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raise("read", from_path, to_path);
    if (n == 0) return;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) raise("write", from_path, to_path);
      done += w;
    }
  }
}

}  // namespace platform::posix
