#pragma once
// The parts of the release key guard that hold no key of their own: fragment
// masks, assembly of the key from the fragment table, its fingerprints and the
// Ed25519 check. The generator of the stored constants and the release tool
// use the same code, so that what is stored and what is read always agree.

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update_guard/constants.h"

namespace update_guard::detail {

using Fragment = std::array<std::uint8_t, FRAGMENT_DIGITS / 2>;
using KeyMaterial = std::array<std::uint8_t, KEY_SIZE>;
using Digest = std::array<std::uint8_t, DIGEST_SIZE>;
using Bytes = std::span<const std::uint8_t>;

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept;
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

Digest sha256(Bytes data);
inline Digest sha256(std::string_view text) {
  return sha256(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Lower-case hexadecimal digits of `data`.
std::string hex(Bytes data);
// Bytes of a hexadecimal text (either letter case); nullopt when it is not one.
std::optional<std::vector<std::uint8_t>> unhex(std::string_view digits);

// First 8 bytes of SHA-256(salt || index as 2 bytes big-endian).
Fragment mask(std::string_view salt, std::uint16_t index);

// The 16 hex digits of `fragment` XOR mask(salt, index). Throws
// IntegrityError "guard: fingerprint mismatch" when the entry is not 16 hex
// digits: no key assembled from it could match.
Fragment unmask(std::string_view fragment, std::uint16_t index, std::string_view salt = S);

// The key material: table[order[step]] unmasked with index `step`, for steps
// 0..3, concatenated. Throws IntegrityError for a position outside the table.
KeyMaterial assemble(const Order& order, const Table& table = TABLE, std::string_view salt = S);

// SHA-256 of the material, 64 lower-case hex digits.
std::string fingerprint(Bytes material);

// First 16 lower-case hex digits of SHA-256(material || salt).
std::string index_fingerprint(Bytes material, std::string_view salt = S);

// An Ed25519 public key from its 32-byte encoding (RFC 8032).
PkeyPtr make_public_key(Bytes raw);

// Pure Ed25519 verification of `signature` over `message` (one-shot: Ed25519
// takes the whole message at once). Returns nullopt when the signature is
// valid, else the verifier's report.
std::optional<std::string> ed25519_verify(EVP_PKEY* key, Bytes message, Bytes signature);

}  // namespace update_guard::detail
