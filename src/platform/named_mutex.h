#pragma once
// A named mutex in the session-local namespace (Windows). Other systems have no
// such object: there the mutex never exists and creating one reports nothing.

#include <string>

namespace platform {

class NamedMutex {
 public:
  NamedMutex() = default;
  // Creates (or opens) the mutex "name", initial owner false. already_existed()
  // tells whether another holder had it first (ERROR_ALREADY_EXISTS). A creation
  // that fails for another reason leaves the object without a handle.
  explicit NamedMutex(const std::wstring& name);
  ~NamedMutex();
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool held() const { return handle_ != nullptr; }
  bool already_existed() const { return already_existed_; }
  // Releases the handle; a second call does nothing.
  void close() noexcept;

  // True when a mutex of this name exists now (opened for SYNCHRONIZE and
  // closed again at once). Always false where named mutexes do not exist.
  static bool exists(const std::wstring& name);

 private:
  void* handle_ = nullptr;
  bool already_existed_ = false;
};

}  // namespace platform
