/*
 * Makes files refuse access for the life of an object, so that tests can meet failing reads and
 * writes. The constructors do not throw when the system refuses; they record what took effect, and
 * the destructors undo only that. UnreadableFile also tries a real read, on POSIX systems under a
 * short-lived OrdinaryUserFiles.
 */
#include "support/locked_file.h"

#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace testing_support {

#if defined(_WIN32)

LockedFile::LockedFile(std::filesystem::path path) : path_(std::move(path)) {
  // A share mode of 0 makes later opens for reading, writing or deleting fail until the handle is
  // closed. If another open handle conflicts, this call fails and locked() stays false.
  HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    handle_ = h;
    locked_ = true;
  }
}

LockedFile::~LockedFile() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

#elif defined(__linux__)

namespace {
// Changes only the immutable bit of the flags it has just read, so the file's other attributes
// survive. Gives false when the file cannot be opened or the flags cannot be read or set.
bool set_immutable(const std::filesystem::path& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}
}  // namespace

LockedFile::LockedFile(std::filesystem::path path) : path_(std::move(path)) { locked_ = set_immutable(path_, true); }

LockedFile::~LockedFile() {
  // While the attribute is set, not even root can delete the file, so a test's folder could not be
  // removed.
  if (locked_) set_immutable(path_, false);
}

#else

LockedFile::LockedFile(std::filesystem::path path) : path_(std::move(path)) {}
LockedFile::~LockedFile() = default;

#endif

namespace {
bool can_read(const std::filesystem::path& path) { return std::ifstream(path, std::ios::binary).is_open(); }
}  // namespace

#if defined(_WIN32)

UnreadableFile::UnreadableFile(std::filesystem::path path) : path_(std::move(path)) {
  HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h != INVALID_HANDLE_VALUE) handle_ = h;
  unreadable_ = handle_ && !can_read(path_);
}

void UnreadableFile::release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

#else

UnreadableFile::UnreadableFile(std::filesystem::path path) : path_(std::move(path)) {
  std::error_code ec;
  old_perms_ = std::filesystem::status(path_, ec).permissions();
  // Without the old mode there is nothing to restore, so the file is left as it is.
  if (ec) return;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_write, ec);
  restricted_ = !ec;
  if (!restricted_) return;
  // Comes after the mode change, which needs the thread's own rights, and before the check, which
  // root would pass despite the mode. It ends with the constructor.
  const OrdinaryUserFiles as_a_player;
  unreadable_ = !can_read(path_);
}

void UnreadableFile::release() {
  std::error_code ec;
  if (restricted_) std::filesystem::permissions(path_, old_perms_, ec);
  // Makes a second call, such as the destructor's after an explicit release(), do nothing.
  restricted_ = false;
}

#endif

UnreadableFile::~UnreadableFile() { release(); }

#if defined(__linux__)

namespace {
constexpr unsigned NOBODY = 65534;
}  // namespace

OrdinaryUserFiles::OrdinaryUserFiles() {
  if (geteuid() != 0) return;
  // setfsuid and setfsgid change the calling thread only (glibc passes them
  // straight to the kernel), and answer with the previous value: asking
  // again with -1 tells whether the change took.
  setfsgid(NOBODY);
  setfsuid(NOBODY);
  switched_ = static_cast<unsigned>(setfsuid(static_cast<uid_t>(-1))) == NOBODY;
}

OrdinaryUserFiles::~OrdinaryUserFiles() {
  if (!switched_) return;
  // Returning to user 0 also gives the thread back root's right to pass over file modes.
  setfsuid(0);
  setfsgid(0);
}

#else

OrdinaryUserFiles::OrdinaryUserFiles() = default;
OrdinaryUserFiles::~OrdinaryUserFiles() = default;

#endif

}  // namespace testing_support
