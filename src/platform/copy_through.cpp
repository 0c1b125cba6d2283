/*
 * Copies a stream of bytes with reading and writing overlapped: the calling thread reads blocks
 * and shows them to a callback, while a second thread writes them in the same order. A ring of
 * four buffers under one mutex and one condition variable joins the two, so a slow side holds up
 * the other. An exception on either side ends the copy and is rethrown to the caller after the
 * second thread is joined. If that thread cannot be started, one loop does both jobs.
 */
#include "copy_through.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/io_buffer.h"

namespace platform {

namespace {

// The blocks between the two threads: each is full (the writer's) or free
// (the reader's), taken in turn.
class BlockRing {
 public:
  static constexpr std::size_t BLOCKS = 4;

  BlockRing()
      : blocks_{IoBuffer(LARGE_WRITE_SIZE), IoBuffer(LARGE_WRITE_SIZE), IoBuffer(LARGE_WRITE_SIZE),
                IoBuffer(LARGE_WRITE_SIZE)} {}

  // The next free block; null once the writer has failed.
  IoBuffer* free_block() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return writer_failed_ || filled_ < BLOCKS; });
    // The block is filled after the lock is released; that works because the writer is not given
    // it until filled() counts it. The counters run on without wrapping at BLOCKS: next_read_ 5
    // gives block 1.
    return writer_failed_ ? nullptr : &blocks_[(next_read_) % BLOCKS];
  }
  void filled(std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      sizes_[next_read_ % BLOCKS] = size;
      ++next_read_;
      ++filled_;
    }
    changed_.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  // The writer's side: the next full block and its size, or null at the end.
  std::pair<const IoBuffer*, std::size_t> full_block() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return filled_ > 0 || ended_; });
    // The end counts only once the ring is drained: with two blocks full when end() is called,
    // both are still handed out before the null.
    if (filled_ == 0) return {nullptr, 0};
    return {&blocks_[next_write_ % BLOCKS], sizes_[next_write_ % BLOCKS]};
  }
  void written() {
    {
      std::lock_guard lock(mutex_);
      ++next_write_;
      --filled_;
    }
    changed_.notify_all();
  }
  void writer_failed(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      writer_error_ = std::move(error);
      writer_failed_ = true;
    }
    // Wakes a reader waiting on a full ring, which nobody would empty any more.
    changed_.notify_all();
  }
  std::exception_ptr writer_error() {
    std::lock_guard lock(mutex_);
    return writer_error_;
  }

 private:
  std::array<IoBuffer, BLOCKS> blocks_;
  std::array<std::size_t, BLOCKS> sizes_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_read_ = 0;
  std::size_t next_write_ = 0;
  // Equals next_read_ - next_write_, from 0 to BLOCKS.
  std::size_t filled_ = 0;
  bool ended_ = false;
  bool writer_failed_ = false;
  std::exception_ptr writer_error_;
};

}  // namespace

void copy_through(const std::function<std::size_t(char* data, std::size_t size)>& read,
                  const std::function<void(const char* data, std::size_t size)>& write, const CopiedBytes& seen) {
  BlockRing ring;
  std::thread writer;
  try {
    writer = std::thread([&ring, &write] {
      try {
        for (;;) {
          const auto [block, size] = ring.full_block();
          if (!block) return;
          write(block->data(), size);
          ring.written();
        }
      } catch (...) {
        ring.writer_failed(std::current_exception());
      }
    });
  } catch (const std::system_error&) {
    // One thread, in turn.
    IoBuffer buffer(LARGE_WRITE_SIZE);
    for (;;) {
      const std::size_t n = read(buffer.data(), buffer.size());
      if (n == 0) return;
      seen(buffer.data(), n);
      write(buffer.data(), n);
    }
  }
  std::exception_ptr reading_error;
  try {
    for (;;) {
      IoBuffer* block = ring.free_block();
      if (!block) break;  // the writer failed: its error is reported below
      const std::size_t n = read(block->data(), block->size());
      if (n == 0) break;
      seen(block->data(), n);
      ring.filled(n);
    }
  } catch (...) {
    reading_error = std::current_exception();
  }
  // Needed before join() on every path, a failed read included: a writer waiting in full_block()
  // would otherwise never return.
  ring.end();
  writer.join();
  if (reading_error) std::rethrow_exception(reading_error);
  if (std::exception_ptr error = ring.writer_error()) std::rethrow_exception(error);
}

}  // namespace platform
