#pragma once
// The guard's one error type.

#include <exception>
#include <stdexcept>
#include <string>

namespace update_guard {

// A signature or the built-in key failed a check. The message is one of the
// guard's "guard: ..." texts; `cause` holds the verifier's own report when
// there is one.
class IntegrityError : public std::runtime_error {
 public:
  explicit IntegrityError(const std::string& message, std::exception_ptr cause = nullptr)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  std::exception_ptr cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

}  // namespace update_guard
