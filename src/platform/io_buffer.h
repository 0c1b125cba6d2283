#pragma once
// A block of memory for large reads and writes, starting on a page boundary.
// The system copies between its file cache and a buffer fastest when both
// start on the same boundary: a 1 MiB buffer from the heap (16 bytes past a
// page) made hashing a cached file about 30% slower here.

#include <cstddef>
#include <memory>
#include <new>

namespace platform {

// The size of one write of a large file. A quarter of a megabyte keeps the
// system calls few; whole megabytes were slower on Linux 6, where each such
// write asks the file cache for large blocks of memory that a virtual
// machine's host may have taken back (1 GB written in 0.8 s instead of 0.3 s).
inline constexpr std::size_t LARGE_WRITE_SIZE = 256 * 1024;

class IoBuffer {
 public:
  static constexpr std::size_t ALIGNMENT = 4096;

  explicit IoBuffer(std::size_t size)
      : data_(static_cast<char*>(::operator new[](size, std::align_val_t{ALIGNMENT}))), size_(size) {}

  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{ALIGNMENT}); }
  };
  std::unique_ptr<char[], Free> data_;
  std::size_t size_;
};

}  // namespace platform
