#pragma once
// A machine as busy as a player's can be: the calling thread on one
// processor, shared with threads that never wait, so that every wait or
// yield of the calling thread costs it whole turns of the busy ones.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace testing_support {

class BusyProcessor {
 public:
  explicit BusyProcessor(int busy_threads);
  ~BusyProcessor();
  BusyProcessor(const BusyProcessor&) = delete;
  BusyProcessor& operator=(const BusyProcessor&) = delete;

 private:
  std::uint64_t old_affinity_ = 0;  // the calling thread's processors before, as a mask
  std::atomic<bool> stop_{false};
  std::vector<std::thread> busy_;
};

namespace detail {
// The calling thread's processors as a mask (the first 64), and setting them.
std::uint64_t thread_affinity();
void set_thread_affinity(std::uint64_t mask);
}  // namespace detail

}  // namespace testing_support
