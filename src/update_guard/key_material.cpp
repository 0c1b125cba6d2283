/*
 * Rebuilds the key bytes from masked table fragments, fingerprints them and checks Ed25519
 * signatures through OpenSSL. assemble() has unmask() XOR each chosen fragment with a mask()
 * derived from the salt and the step. KeyCache::resolve() compares both fingerprints before it
 * passes the material to make_public_key(), and ed25519_verify() works with the resulting key. The
 * one state shared between calls is OpenSSL's error queue of the current thread.
 */
#include "update_guard/key_material.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "update_guard/integrity_error.h"

namespace update_guard::detail {

namespace {

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes OpenSSL's queued error reports of this thread, oldest first.
std::string drain_openssl_errors() {
  std::string report;
  // ERR_get_error removes the entry it returns and gives 0 once the queue is empty, which ends the
  // loop.
  while (unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    if (!report.empty()) report += "; ";
    report += text;
  }
  return report;
}

}  // namespace

void PkeyDeleter::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

Digest sha256(Bytes data) {
  Digest out{};
  unsigned int size = 0;
  if (!EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr)) {
    throw std::runtime_error("guard: SHA-256 failed");
  }
  return out;
}

std::string hex(Bytes data) {
  // Letter case matters: KeyCache::resolve() compares fingerprints as text, so an upper-case digit
  // would count as a mismatch.
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// Empty text succeeds with no bytes, so a caller that needs a certain length must check it.
std::optional<std::vector<std::uint8_t>> unhex(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int hi = hex_value(digits[i]);
    int lo = hex_value(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "4f" gives 4 << 4 | 15 = 79.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

Fragment mask(std::string_view salt, std::uint16_t index) {
  std::string input(salt);
  // Index 3 appends the bytes 0 and 3, so each fragment gets its own mask from the same salt.
  input += static_cast<char>(index >> 8);
  input += static_cast<char>(index & 0xFF);
  Digest d = sha256(input);
  Fragment out{};
  std::copy_n(d.begin(), out.size(), out.begin());
  return out;
}

Fragment unmask(std::string_view fragment, std::uint16_t index, std::string_view salt) {
  // The length is checked first, so a decoded entry holds exactly the 8 bytes that the loop below
  // reads.
  auto bytes = fragment.size() == FRAGMENT_DIGITS ? unhex(fragment) : std::nullopt;
  if (!bytes) throw IntegrityError("guard: fingerprint mismatch");
  Fragment m = mask(salt, index);
  Fragment out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (*bytes)[i] ^ m[i];
  return out;
}

KeyMaterial assemble(const Order& order, const Table& table, std::string_view salt) {
  KeyMaterial material{};
  for (std::size_t step = 0; step < FRAGMENT_COUNT; ++step) {
    int position = order[step];
    if (position < 0 || static_cast<std::size_t>(position) >= table.size()) {
      throw IntegrityError("guard: fingerprint mismatch");
    }
    // The mask index is the fragment's place in the key, not its table position. If order[1] is 9,
    // entry 9 is unmasked with index 1 and fills bytes 8 to 15.
    Fragment part = unmask(table[static_cast<std::size_t>(position)], static_cast<std::uint16_t>(step), salt);
    std::copy(part.begin(), part.end(), material.begin() + static_cast<std::ptrdiff_t>(step * part.size()));
  }
  return material;
}

std::string fingerprint(Bytes material) { return hex(sha256(material)); }

std::string index_fingerprint(Bytes material, std::string_view salt) {
  std::string input(reinterpret_cast<const char*>(material.data()), material.size());
  input += salt;
  return hex(sha256(input)).substr(0, 16);
}

PkeyPtr make_public_key(Bytes raw) {
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  if (!key) {
    std::string report = drain_openssl_errors();
    throw std::runtime_error("guard: cannot load the verification key" + (report.empty() ? "" : ": " + report));
  }
  return key;
}

std::optional<std::string> ed25519_verify(EVP_PKEY* key, Bytes message, Bytes signature) {
  // Reports left by earlier OpenSSL calls on this thread would otherwise be mixed into this one's.
  ERR_clear_error();
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return "EVP_MD_CTX_new failed";
  // Ed25519 is used without a separate digest: the message itself is signed.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) {
    std::string report = drain_openssl_errors();
    return report.empty() ? "EVP_DigestVerifyInit failed" : report;
  }
  int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size());
  // Only 1 means valid. A mismatch gives 0 and other failures may be negative, so a plain non-zero
  // test would accept some of them.
  if (rc == 1) return std::nullopt;
  std::string report = drain_openssl_errors();
  return report.empty() ? "Ed25519 signature does not match the message and key" : report;
}

}  // namespace update_guard::detail
