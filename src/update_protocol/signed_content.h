#pragma once
// Signed content of the builds server. Every resource has a detached
// signature at its URL + ".sig": 64 raw bytes, the Ed25519 signature of the
// release key over the signed digest
//   SHA-256(SIGN_DOMAIN || "|" || context || "|" || SHA-256(content)),
// where the context names the resource's place in the builds tree
// ("versions", "{version}/patch.zip"). Nothing is used before it verifies.

#include <chrono>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "update_protocol/cancel.h"
#include "update_protocol/digest.h"
#include "update_protocol/http.h"
#include "update_protocol/versions.h"

namespace update_protocol {

inline constexpr std::string_view SIGNATURE_SUFFIX = ".sig";
inline constexpr std::size_t SIGNATURE_SIZE = 64;

// A signature file of the wrong size ("Некорректный размер подписи") or a
// signature that did not verify (the guard's "guard: ..." message, with the
// guard's IntegrityError as the cause).
class SignatureError : public std::runtime_error {
 public:
  explicit SignatureError(const std::string& message, std::exception_ptr cause = nullptr)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  std::exception_ptr cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

namespace detail {
// Opens every signed digest; the release tool signs with the same tag.
inline constexpr std::string_view SIGN_DOMAIN = "velmora-release-1";
static_assert(SIGN_DOMAIN.size() == 17);
}  // namespace detail

// The 32 bytes that a resource's signature signs.
Sha256 signed_digest(std::string_view context, const Sha256& file_digest);

// The 64 signature bytes at url + ".sig". Throws SignatureError
// "Некорректный размер подписи" for any other size (reading stops after 65
// bytes), or the transfer's failure. A set cancel event stops it with
// DownloadCancelled.
std::string fetch_signature(const std::string& url, std::chrono::milliseconds timeout = DOWNLOAD_TIMEOUT,
                            const CancelEvent* cancel_event = nullptr);

// The resource at `url` as UTF-8 text (one leading byte-order mark dropped),
// once its bytes as received have verified for `context`. Fetches the content
// first, then its signature. Throws SignatureError, the transfer's failure, or
// std::runtime_error when the verified bytes are not valid UTF-8.
std::string request_signed_text(const std::string& url, std::string_view context,
                                std::chrono::milliseconds timeout = REQUEST_TIMEOUT,
                                const CancelEvent* cancel_event = nullptr);

// The verified and parsed versions list. The context is "versions" whatever
// the URL.
std::vector<std::string> fetch_versions(const std::string& url = VERSIONS_URL,
                                        std::chrono::milliseconds timeout = REQUEST_TIMEOUT,
                                        const CancelEvent* cancel_event = nullptr);

// Fetches the signature first (so a missing one fails before any archive byte
// is requested), downloads `url` to `destination` and verifies it for
// `context`. A verification that fails for any reason deletes the file.
void download_signed(const std::string& url, const std::filesystem::path& destination, std::string_view context,
                     const DownloadProgress& progress = {}, std::chrono::milliseconds timeout = DOWNLOAD_TIMEOUT,
                     const CancelEvent* cancel_event = nullptr);

// The release key's self-test (never throws).
bool selftest() noexcept;

namespace detail {

// Checks `signature` over `digest` with the built-in release key. Throws
// SignatureError with the guard's message.
void verify_digest(const Sha256& digest, std::string_view signature);

// Strict UTF-8 text of `data` without one leading byte-order mark. Throws
// std::runtime_error naming `source` and the offset of the first bad byte.
std::string decode_utf8(std::string_view data, std::string_view source);

}  // namespace detail

}  // namespace update_protocol
