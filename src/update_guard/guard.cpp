#include "update_guard/guard.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace update_guard {

namespace detail {

KeyConstants built_in_constants() { return {S, TABLE, ORDER, FP, IFP, ST_MSG, ST_SIG}; }

std::shared_ptr<EVP_PKEY> KeyCache::resolve(const KeyConstants& constants) {
  // The lock is held while the key is assembled, so threads that arrive
  // during the first resolution wait for it instead of assembling again.
  std::lock_guard lock(mutex_);
  if (key_) return key_;
  ++assemblies_;
  KeyMaterial material = assemble(constants.order, constants.table, constants.salt);
  if (fingerprint(material) != constants.fp) throw IntegrityError("guard: fingerprint mismatch");
  if (index_fingerprint(material, constants.salt) != constants.ifp) {
    throw IntegrityError("guard: secondary fingerprint mismatch");
  }
  key_ = std::shared_ptr<EVP_PKEY>(make_public_key(material).release(), PkeyDeleter{});
  return key_;
}

bool KeyCache::holds_key() const {
  std::lock_guard lock(mutex_);
  return key_ != nullptr;
}

std::size_t KeyCache::assemblies() const {
  std::lock_guard lock(mutex_);
  return assemblies_;
}

void KeyCache::clear() {
  std::lock_guard lock(mutex_);
  key_.reset();
}

KeyCache& process_key_cache() {
  // Never destroyed: the key must outlive every caller, and freeing it after
  // OpenSSL's own clean-up at exit would touch released provider data.
  static KeyCache* cache = new KeyCache;
  return *cache;
}

std::shared_ptr<EVP_PKEY> resolve_key() { return process_key_cache().resolve(built_in_constants()); }

void verify(KeyCache& cache, const KeyConstants& constants, std::span<const std::uint8_t> digest,
            std::span<const std::uint8_t> signature) {
  // The shape checks come first, so malformed input gets its own message
  // even when the key cannot be assembled.
  if (signature.size() != SIGNATURE_SIZE) throw IntegrityError("guard: malformed signature");
  if (digest.size() != DIGEST_SIZE) throw IntegrityError("guard: malformed digest");
  std::shared_ptr<EVP_PKEY> key = cache.resolve(constants);
  if (auto report = ed25519_verify(key.get(), digest, signature)) {
    throw IntegrityError("guard: signature rejected", std::make_exception_ptr(std::runtime_error(*report)));
  }
}

bool selftest(KeyCache& cache, const KeyConstants& constants) noexcept {
  try {
    auto signature = unhex(constants.st_sig);
    if (!signature) return false;
    Digest digest = sha256(constants.st_msg);
    verify(cache, constants, digest, *signature);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace detail

void verify(std::span<const std::uint8_t> digest, std::span<const std::uint8_t> signature) {
  detail::verify(detail::process_key_cache(), detail::built_in_constants(), digest, signature);
}

bool selftest() noexcept {
  try {
    return detail::selftest(detail::process_key_cache(), detail::built_in_constants());
  } catch (...) {
    return false;
  }
}

}  // namespace update_guard
