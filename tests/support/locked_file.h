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

// A file that an ordinary user cannot read while the object lives, though it
// may still be replaced: on Windows a handle held open that shares deletion
// only (as during another program's replace), elsewhere mode 0200, which
// root still reads (see OrdinaryUserFiles). Where even an ordinary user gets
// in (a file system without modes), unreadable() is false and the test
// should skip. Made and released with the thread's own rights.
class UnreadableFile {
 public:
  explicit UnreadableFile(std::filesystem::path path);
  ~UnreadableFile();
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

  bool unreadable() const { return unreadable_; }
  // Lets readers in again.
  void release();

 private:
  std::filesystem::path path_;
  bool unreadable_ = false;
  void* handle_ = nullptr;   // Windows
  bool restricted_ = false;  // elsewhere: the mode is 0200 until release()
  std::filesystem::perms old_perms_{};
};

// While it lives, the calling thread meets file modes as an ordinary user
// does: on Linux, run as root (as CI runs), the thread's file-system user and
// group become nobody's, which also takes away root's right to read and write
// any file; otherwise nothing changes. Only this thread is affected, so the
// test's other threads keep their rights. What the thread must still write
// needs modes that let that user in.
class OrdinaryUserFiles {
 public:
  OrdinaryUserFiles();
  ~OrdinaryUserFiles();
  OrdinaryUserFiles(const OrdinaryUserFiles&) = delete;
  OrdinaryUserFiles& operator=(const OrdinaryUserFiles&) = delete;

 private:
  [[maybe_unused]] bool switched_ = false;
};

}  // namespace testing_support
