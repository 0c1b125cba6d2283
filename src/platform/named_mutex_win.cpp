#include "named_mutex.h"

#include <windows.h>

#include <utility>

namespace platform {

NamedMutex::NamedMutex(const std::wstring& name) {
  HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
  // The last error must be read right after the call: it is only meaningful
  // for a handle that was returned.
  DWORD error = GetLastError();
  handle_ = h;
  already_existed_ = detail::creation_found_existing(h != nullptr, error);
}

NamedMutex::~NamedMutex() { close(); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), already_existed_(other.already_existed_) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    already_existed_ = other.already_existed_;
  }
  return *this;
}

void NamedMutex::close() noexcept {
  if (handle_) {
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
}

bool NamedMutex::exists(const std::wstring& name) {
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (!h) return false;
  CloseHandle(h);
  return true;
}

}  // namespace platform
