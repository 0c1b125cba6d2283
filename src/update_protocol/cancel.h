#pragma once
// The cancel event shared by a window and its workers, and the failure that
// means "stopped because it was cancelled".

#include <atomic>

namespace update_protocol {

// A thread-safe one-shot flag: set once by the window's thread when it closes,
// polled by the workers. It is never cleared.
class CancelEvent {
 public:
  void set() noexcept { flag_.store(true, std::memory_order_release); }
  bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

// Raised when an update job stops because its cancel event was set. It carries
// no message and deliberately does not derive from std::exception, so that a
// handler that shows error messages cannot swallow it.
struct UpdateCancelled {};

}  // namespace update_protocol
