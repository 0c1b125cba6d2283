#pragma once
// SHA-256 of memory and of files (OpenSSL).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace update_protocol {

using Sha256 = std::array<std::uint8_t, 32>;

// Raw 32-byte digest of `data`.
Sha256 sha256_bytes(std::string_view data);

// A digest taken piece by piece, for bytes that pass through this process on
// their way elsewhere (a file being copied): each piece is hashed as it goes.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;

  void update(const void* data, std::size_t size);
  // The digest of everything given so far; the stream is done after it.
  Sha256 finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Raw 32-byte digest of a file's content, read in pieces of 1 MiB. Throws
// std::filesystem::filesystem_error when the file cannot be opened or read.
Sha256 sha256_file(const std::filesystem::path& path);

// Lower-case hexadecimal form of bytes.
std::string to_hex(const std::uint8_t* data, std::size_t size);
inline std::string to_hex(const Sha256& digest) { return to_hex(digest.data(), digest.size()); }

namespace detail {
// How sha256_file starts the thread that reads ahead of the hashing; null
// puts back std::thread. A test puts in one that throws std::system_error,
// as a process that can have no more threads does.
using ThreadStart = std::thread (*)(std::function<void()> body);
void set_read_thread_start(ThreadStart start);
}  // namespace detail

}  // namespace update_protocol
