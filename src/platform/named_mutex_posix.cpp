#include "named_mutex.h"

#include <utility>

// Named mutexes are a Windows facility; here there is no single-instance rule.
namespace platform {

NamedMutex::NamedMutex(const std::wstring&) {}
NamedMutex::~NamedMutex() = default;
NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), already_existed_(other.already_existed_) {}
NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  handle_ = std::exchange(other.handle_, nullptr);
  already_existed_ = other.already_existed_;
  return *this;
}
void NamedMutex::close() noexcept { handle_ = nullptr; }
bool NamedMutex::exists(const std::wstring&) { return false; }

}  // namespace platform
