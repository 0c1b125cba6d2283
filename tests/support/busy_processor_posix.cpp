/*
 * Reads and sets the calling thread's processors as a 64-bit mask in which bit n stands for
 * processor n, so processors 0 and 2 give 5.
 */
#include <sched.h>

#include <stdexcept>

#include "support/busy_processor.h"

namespace testing_support::detail {

std::uint64_t thread_affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_getaffinity failed");
  std::uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask |= std::uint64_t{1} << cpu;
  }
  return mask;
}

void set_thread_affinity(std::uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (mask & (std::uint64_t{1} << cpu)) CPU_SET(cpu, &set);
  }
  // Pid 0 means the calling thread, not the whole process.
  if (sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_setaffinity failed");
}

}  // namespace testing_support::detail
