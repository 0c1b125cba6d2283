#include "digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/io_buffer.h"

namespace update_protocol {

namespace {

constexpr std::size_t READ_BLOCK = 1024 * 1024;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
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

Sha256 sha256_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::filesystem::filesystem_error("cannot open file", path, std::error_code(errno, std::generic_category()));
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr)) throw std::runtime_error("SHA-256 failed");
  // Reads of a whole block go straight to the system (the stream's own
  // buffer is bypassed for reads this large).
  const auto read_block = [&file, &path](platform::IoBuffer& block) -> std::size_t {
    errno = 0;
    file.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (file.bad()) {
      throw std::filesystem::filesystem_error("cannot read file", path,
                                              std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    return static_cast<std::size_t>(file.gcount());
  };
  // The next block is read on a second thread while this one hashes the one
  // before: hashing is the slower half, so the reads cost next to no time.
  platform::IoBuffer blocks[2] = {platform::IoBuffer(READ_BLOCK), platform::IoBuffer(READ_BLOCK)};
  std::size_t n = read_block(blocks[0]);
  for (std::size_t current = 0;; current ^= 1) {
    const bool last = n < READ_BLOCK;
    std::future<std::size_t> next;
    // On a thread of its own, or here at get() when no thread can be had.
    // A pending read is waited for by its future's destructor, also on a throw.
    if (!last) {
      next = std::async(std::launch::async | std::launch::deferred, read_block, std::ref(blocks[current ^ 1]));
    }
    if (n > 0 && !EVP_DigestUpdate(ctx.get(), blocks[current].data(), n)) throw std::runtime_error("SHA-256 failed");
    if (last) break;
    n = next.get();
  }
  Sha256 out{};
  unsigned int len = 0;
  if (!EVP_DigestFinal_ex(ctx.get(), out.data(), &len)) throw std::runtime_error("SHA-256 failed");
  return out;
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

}  // namespace update_protocol
