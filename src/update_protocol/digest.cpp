#include "digest.h"

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/io_buffer.h"

namespace update_protocol {

namespace {

constexpr std::size_t READ_BLOCK = 1024 * 1024;

std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

std::atomic<detail::ThreadStart> read_thread_start{start_thread};

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Reads up to one block; fewer bytes only at the end of the file. Reads of a
// whole block go straight to the system (the stream's own buffer is bypassed
// for reads this large).
std::size_t read_block(std::ifstream& file, const std::filesystem::path& path, platform::IoBuffer& block) {
  errno = 0;
  file.read(block.data(), static_cast<std::streamsize>(block.size()));
  if (file.bad()) {
    throw std::filesystem::filesystem_error("cannot read file", path,
                                            std::error_code(errno ? errno : EIO, std::generic_category()));
  }
  return static_cast<std::size_t>(file.gcount());
}

// Reads a file block by block on a thread of its own, one block ahead of its
// caller, into two buffers taken in turn: while the caller hashes one block,
// the next one is read, so the reads cost next to no time. One thread serves
// the whole file; a thread per block cost 50 ms per GiB here. When no thread
// can be had, the caller's own thread reads.
class ReadAhead {
 public:
  ReadAhead(std::ifstream& file, const std::filesystem::path& path) : file_(file), path_(path) {
    try {
      thread_ = read_thread_start.load()([this] { run(); });
    } catch (const std::system_error&) {
      // None to be had: next() reads on the caller's thread.
    }
  }

  ~ReadAhead() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block, valid until the following call; one shorter than
  // READ_BLOCK is the last.
  std::span<const char> next() {
    if (!thread_.joinable()) {
      slots_[0].size = read_block(file_, path_, slots_[0].buffer);
      return {slots_[0].buffer.data(), slots_[0].size};
    }
    std::unique_lock lock(mutex_);
    if (taken_) {  // the caller is done with the block it had
      slots_[current_].full = false;
      current_ ^= 1;
      changed_.notify_all();
    }
    changed_.wait(lock, [this] { return slots_[current_].full || error_; });
    if (error_) std::rethrow_exception(error_);
    taken_ = true;
    return {slots_[current_].buffer.data(), slots_[current_].size};
  }

 private:
  struct Slot {
    platform::IoBuffer buffer{READ_BLOCK};
    std::size_t size = 0;
    bool full = false;
  };

  void run() {
    for (std::size_t k = 0;; k ^= 1) {
      Slot& slot = slots_[k];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !slot.full; });
        if (stopping_) return;
      }
      std::size_t n = 0;
      std::exception_ptr error;
      try {
        n = read_block(file_, path_, slot.buffer);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        slot.size = n;
        slot.full = true;
        error_ = error;
      }
      changed_.notify_all();
      if (error || n < READ_BLOCK) return;
    }
  }

  std::ifstream& file_;
  const std::filesystem::path& path_;
  Slot slots_[2];
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t current_ = 0;  // the slot the caller takes next, or has
  bool taken_ = false;       // whether the caller has it
  bool stopping_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace

Sha256 sha256_bytes(std::string_view data) {
  Sha256 out{};
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr)) {
    throw std::runtime_error("SHA-256 failed");
  }
  return out;
}

struct Sha256Stream::Context {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> md{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  if (!context_->md || !EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr)) {
    throw std::runtime_error("SHA-256 failed");
  }
}
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::update(const void* data, std::size_t size) {
  if (size != 0 && !EVP_DigestUpdate(context_->md.get(), data, size)) throw std::runtime_error("SHA-256 failed");
}

Sha256 Sha256Stream::finish() {
  Sha256 out{};
  unsigned int len = 0;
  if (!EVP_DigestFinal_ex(context_->md.get(), out.data(), &len)) throw std::runtime_error("SHA-256 failed");
  return out;
}

Sha256 sha256_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::filesystem::filesystem_error("cannot open file", path, std::error_code(errno, std::generic_category()));
  }
  Sha256Stream digest;
  ReadAhead blocks(file, path);
  for (;;) {
    const std::span<const char> block = blocks.next();
    digest.update(block.data(), block.size());
    if (block.size() < READ_BLOCK) break;
  }
  return digest.finish();
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xF];
  }
  return out;
}

namespace detail {

void set_read_thread_start(ThreadStart start) { read_thread_start = start ? start : start_thread; }

}  // namespace detail

}  // namespace update_protocol
