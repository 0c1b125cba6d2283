#pragma once
// Work shared out over a few threads: the caller's thread and some more.

#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace updater {

// Runs `work` on the calling thread and at the same time on up to
// `threads - 1` more, and returns when every run has ended. When the system
// gives no more threads, fewer run: the calling one always works. `work`
// must not throw (each run records its own failures), or the process ends.
inline void run_on_threads(std::size_t threads, const std::function<void()>& work) {
  std::vector<std::thread> helpers;
  try {
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // The ones started and this one do the work.
  }
  work();
  for (std::thread& t : helpers) t.join();
}

}  // namespace updater
