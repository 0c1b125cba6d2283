/*
 * Waking does nothing here: the constructor, destructor and wake() have empty bodies.
 */
#include "thread_waker.h"

namespace platform {

ThreadWaker::ThreadWaker() = default;
ThreadWaker::~ThreadWaker() = default;
void ThreadWaker::wake() const noexcept {}

}  // namespace platform
