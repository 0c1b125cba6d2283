/*
 * Reads and sets the calling thread's affinity mask, taking a 0 from SetThreadAffinityMask as
 * failure.
 */
#include <windows.h>

#include <stdexcept>

#include "support/busy_processor.h"

namespace testing_support::detail {

std::uint64_t thread_affinity() {
  // Windows tells a thread's mask only as the old value of a change.
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    throw std::runtime_error("GetProcessAffinityMask failed");
  }
  // The process's own mask serves for the probe because a thread's mask must lie within it; the
  // old mask goes back just below.
  const DWORD_PTR old = SetThreadAffinityMask(GetCurrentThread(), process);
  if (old == 0) throw std::runtime_error("SetThreadAffinityMask failed");
  SetThreadAffinityMask(GetCurrentThread(), old);
  return old;
}

void set_thread_affinity(std::uint64_t mask) {
  if (SetThreadAffinityMask(GetCurrentThread(), static_cast<DWORD_PTR>(mask)) == 0) {
    throw std::runtime_error("SetThreadAffinityMask failed");
  }
}

}  // namespace testing_support::detail
