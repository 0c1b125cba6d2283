#pragma once
// A lock that marks a folder as in use by a live process. The system drops it
// when the holder ends in any way (a kill included), so a folder whose lock
// can be taken has no live owner. No time stamps are involved.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace platform {

class FolderLock {
 public:
  // Takes the lock of `folder` without waiting; nullopt while another holder
  // (in this process or another) has it. Throws
  // std::filesystem::filesystem_error when the folder cannot be opened.
  static std::optional<FolderLock> try_lock(const std::filesystem::path& folder);

  ~FolderLock() { release(); }
  FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  FolderLock& operator=(FolderLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Releases the lock; a second call does nothing.
  void release() noexcept;

 private:
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace platform
