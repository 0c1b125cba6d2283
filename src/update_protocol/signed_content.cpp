#include "update_protocol/signed_content.h"

#include <cstdint>
#include <span>
#include <system_error>

#include "platform/text.h"
#include "update_guard/guard.h"

namespace update_protocol {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

namespace detail {

void verify_digest(const Sha256& digest, std::string_view signature) {
  try {
    update_guard::verify(digest, bytes_of(signature));
  } catch (const update_guard::IntegrityError& e) {
    // Only the guard's own error becomes a SignatureError; any other exception passes through
    // unchanged. The original is kept as the cause.
    throw SignatureError(e.what(), std::current_exception());
  }
}

std::string decode_utf8(std::string_view data, std::string_view source) {
  static constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (data.starts_with(bom)) data.remove_prefix(bom.size());
  if (std::size_t bad = platform::utf8_error_offset(data); bad != std::string_view::npos) {
    throw std::runtime_error("Файл " + std::string(source) + " не является текстом UTF-8 (байт " + std::to_string(bad) +
                             ")");
  }
  return std::string(data);
}

}  // namespace detail

std::string fetch_signature(const std::string& url, std::chrono::milliseconds timeout,
                            const CancelEvent* cancel_event) {
  std::string signature;
  try {
    signature =
        request_bytes(url + std::string(SIGNATURE_SUFFIX), timeout, {.max_bytes = SIGNATURE_SIZE}, cancel_event);
  } catch (const ResponseTooLargeError&) {
    throw SignatureError("Некорректный размер подписи");
  }
  if (signature.size() != SIGNATURE_SIZE) throw SignatureError("Некорректный размер подписи");
  return signature;
}

std::string request_signed_text(const std::string& url, std::string_view context, std::chrono::milliseconds timeout,
                                const CancelEvent* cancel_event) {
  std::string data = request_bytes(url, timeout, {.max_bytes = VERSIONS_MAX_BYTES}, cancel_event);
  std::string signature = fetch_signature(url, timeout, cancel_event);
  // The digest covers the bytes exactly as received, a byte-order mark included.
  detail::verify_digest(signed_digest(context, sha256_bytes(data)), signature);
  // Decoding comes after verification, so the parser never sees unverified text. The URL ends up
  // in an error message, hence the redaction.
  return detail::decode_utf8(data, redact_credentials(url));
}

std::vector<std::string> fetch_versions(const std::string& url, std::chrono::milliseconds timeout,
                                        const CancelEvent* cancel_event) {
  return parse_versions(request_signed_text(url, "versions", timeout, cancel_event));
}

void download_signed(const std::string& url, const std::filesystem::path& destination, std::string_view context,
                     const DownloadProgress& progress, std::chrono::milliseconds timeout,
                     const CancelEvent* cancel_event) {
  std::string signature = fetch_signature(url, timeout, cancel_event);
  download_file(url, destination, progress, timeout, cancel_event);
  try {
    detail::verify_digest(signed_digest(context, sha256_file(destination)), signature);
  } catch (...) {
    // No unverified archive stays behind, whatever failed (reading included).
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing, so the rethrow below still
    // reports the original failure.
    std::filesystem::remove(destination, ec);
    throw;
  }
}

bool selftest() noexcept { return update_guard::selftest(); }

}  // namespace update_protocol
