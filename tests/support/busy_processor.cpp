/*
 * Pins the calling thread and busy_threads spinning threads to one processor, so that they compete
 * for it until the destructor stops and joins them and restores the old affinity.
 */
#include "support/busy_processor.h"

#include <bit>
#include <stdexcept>

namespace testing_support {

BusyProcessor::BusyProcessor(int busy_threads) : old_affinity_(detail::thread_affinity()) {
  if (old_affinity_ == 0) throw std::runtime_error("the thread runs on no processor among the first 64");
  // Picks the lowest allowed processor: mask 0b1100 has two trailing zeros, giving 0b100.
  const std::uint64_t one = std::uint64_t{1} << std::countr_zero(old_affinity_);
  detail::set_thread_affinity(one);
  for (int i = 0; i < busy_threads; ++i) {
    busy_.emplace_back([this, one] {
      detail::set_thread_affinity(one);
      while (!stop_.load(std::memory_order_relaxed)) {
      }
    });
  }
}

BusyProcessor::~BusyProcessor() {
  stop_ = true;
  for (std::thread& t : busy_) t.join();
  detail::set_thread_affinity(old_affinity_);
}

}  // namespace testing_support
