/*
 * Queues the APC through a handle to the constructing thread, held until destruction.
 */
#include "thread_waker.h"

#include <windows.h>

namespace platform {

namespace {

void CALLBACK nothing(ULONG_PTR) {}

}  // namespace

ThreadWaker::ThreadWaker() {
  HANDLE thread = nullptr;
  // GetCurrentThread returns a pseudo-handle that in wake would mean the calling thread, hence the
  // duplicate.
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, THREAD_SET_CONTEXT, FALSE,
                      0)) {
    thread_ = thread;
  }
}

ThreadWaker::~ThreadWaker() {
  if (thread_) CloseHandle(static_cast<HANDLE>(thread_));
}

void ThreadWaker::wake() const noexcept {
  // Null when the duplication failed; wake then does nothing.
  if (thread_) QueueUserAPC(&nothing, static_cast<HANDLE>(thread_), 0);
}

}  // namespace platform
