#pragma once
// A named mutex in the session-local namespace (Windows). Other systems have no
// such object: there the mutex never exists and creating one reports nothing.

#include <string>

namespace platform {

class NamedMutex {
 public:
  NamedMutex() = default;
  // Creates (or opens) the mutex "name", initial owner false. already_existed()
  // tells whether another holder had it first (ERROR_ALREADY_EXISTS, or access
  // refused to a mutex that a process with other rights holds). A creation that
  // fails for another reason leaves the object without a handle.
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

namespace detail {

inline constexpr unsigned long ERROR_ACCESS_DENIED_CODE = 5;
inline constexpr unsigned long ERROR_ALREADY_EXISTS_CODE = 183;

// Whether CreateMutexW found the mutex there already: it returned a handle
// with ERROR_ALREADY_EXISTS, or it returned none with ERROR_ACCESS_DENIED,
// which it answers only for an existing mutex whose security refuses this
// process (one created by an elevated process, seen from a normal one).
inline bool creation_found_existing(bool handle_returned, unsigned long last_error) {
  return handle_returned ? last_error == ERROR_ALREADY_EXISTS_CODE : last_error == ERROR_ACCESS_DENIED_CODE;
}

}  // namespace detail

}  // namespace platform
