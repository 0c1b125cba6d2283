#pragma once
// The release key guard: the built-in verification key (the public half of
// the release signing key) and the Ed25519 check of every signed resource.
// The key is assembled on first use from masked fragments and checked against
// two fingerprints before it is trusted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "update_guard/constants.h"
#include "update_guard/integrity_error.h"
#include "update_guard/key_material.h"

namespace update_guard {

// Returns when `signature` (64 bytes) is a valid Ed25519 signature of the
// release key over the message `digest` (32 bytes). Throws IntegrityError:
// "guard: malformed signature", "guard: malformed digest", "guard: fingerprint
// mismatch", "guard: secondary fingerprint mismatch" or "guard: signature
// rejected" (with the verifier's report as the cause). Thread-safe.
void verify(std::span<const std::uint8_t> digest, std::span<const std::uint8_t> signature);

// True when the built-in key assembles and verifies the self-test signature.
// Never throws.
bool selftest() noexcept;

namespace detail {

// Everything the guard reads to obtain and prove its key.
struct KeyConstants {
  std::string_view salt;
  Table table;
  Order order;
  std::string_view fp;
  std::string_view ifp;
  std::string_view st_msg;
  std::string_view st_sig;
};

// The constants linked into this executable.
KeyConstants built_in_constants();

// A key slot filled by the first successful resolution and kept from then on.
// Thread-safe: concurrent first calls assemble the key once. A failed
// resolution stores nothing, so the next call assembles and checks again.
class KeyCache {
 public:
  // The verified key. Throws IntegrityError "guard: fingerprint mismatch" or
  // "guard: secondary fingerprint mismatch".
  std::shared_ptr<EVP_PKEY> resolve(const KeyConstants& constants);
  bool holds_key() const;
  // How many times the key material has been assembled from the table.
  std::size_t assemblies() const;
  // Empties the slot (tests only).
  void clear();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<EVP_PKEY> key_;
  std::size_t assemblies_ = 0;
};

// The process-wide key cache behind verify() and selftest().
KeyCache& process_key_cache();

// The built-in key, through the process-wide cache.
std::shared_ptr<EVP_PKEY> resolve_key();

// verify() and selftest() against a given cache and set of constants, so
// that tests can run them on a damaged fragment table.
void verify(KeyCache& cache, const KeyConstants& constants, std::span<const std::uint8_t> digest,
            std::span<const std::uint8_t> signature);
bool selftest(KeyCache& cache, const KeyConstants& constants) noexcept;

}  // namespace detail

}  // namespace update_guard
