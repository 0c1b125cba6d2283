#pragma once
// Wakes one thread of this process out of an alertable wait. On Windows it
// queues an empty asynchronous procedure call (APC) to the thread, which ends
// such a wait whatever the thread's message queue says; Qt's Windows event
// loop waits alertably. Elsewhere it does nothing.

namespace platform {

class ThreadWaker {
 public:
  // For the calling thread.
  ThreadWaker();
  ~ThreadWaker();
  ThreadWaker(const ThreadWaker&) = delete;
  ThreadWaker& operator=(const ThreadWaker&) = delete;

  // Safe from any thread while the waker lives.
  void wake() const noexcept;

 private:
  void* thread_ = nullptr;
};

}  // namespace platform
