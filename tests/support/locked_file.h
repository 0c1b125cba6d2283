#pragma once
// A file that cannot be written or deleted while the object lives, not even
// by an administrator: on Linux the immutable attribute, on Windows a handle
// held open without sharing. Elsewhere (or on a file system without the
// attribute) locked() is false and the test should skip.

#include <filesystem>

namespace testing_support {

class LockedFile {
 public:
  explicit LockedFile(std::filesystem::path path);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  bool locked() const { return locked_; }

 private:
  std::filesystem::path path_;
  bool locked_ = false;
  void* handle_ = nullptr;  // Windows
};

}  // namespace testing_support
