#pragma once
// HTTP transfer from the builds server (libcurl). Two operations share one
// request, one per-step time-out and one retry policy, and sort failures into
// three classes:
//   - HttpStatusError: the final status is not 2xx, or a proxy refused the
//     tunnel for HTTPS (CONNECT); never retried, so a proxy that wants a
//     password fails the same way over http and over https;
//   - TransferError: the network or the destination file failed on every one
//     of NETWORK_ATTEMPTS attempts; each retry starts again from the first byte;
//   - anything else (a URL the client cannot use, a proxy setting that libcurl
//     rejects, a reply that is not valid HTTP, DownloadCancelled, an error
//     thrown by the progress callback such as UpdateCancelled) passes
//     unchanged and at once.
// Every text these failures carry has gone through redact_credentials(): a
// common failure starts with a Russian reason, and libcurl's own text follows
// it in parentheses, for a bug report.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "update_protocol/cancel.h"

namespace update_protocol {

inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{3000}, DOWNLOAD_TIMEOUT{30000};
inline constexpr int NETWORK_ATTEMPTS = 2;
inline constexpr std::string_view USER_AGENT = "VelmoraUpdater/3.0";
inline constexpr std::size_t DOWNLOAD_CHUNK_SIZE = 1024 * 1024;

// A small resource is read whole into memory, so it is bounded: by size (no
// real versions list comes near 1 MiB) and by a deadline over the whole
// operation, which a server that sends one byte now and then cannot stretch.
inline constexpr std::size_t VERSIONS_MAX_BYTES = 1024 * 1024;
inline constexpr std::chrono::milliseconds SMALL_RESOURCE_DEADLINE{8000};

struct RequestLimits {
  std::size_t max_bytes = VERSIONS_MAX_BYTES;
  // All attempts together; each gets an equal share. Zero: the larger of
  // SMALL_RESOURCE_DEADLINE and NETWORK_ATTEMPTS times the step time-out.
  std::chrono::milliseconds deadline{0};
};

// progress(downloaded, total): bytes written so far and the response's
// Content-Length, 0 when the header is absent or empty.
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

// `text` without the user name, password and login options of any URL in it.
// A whole URL is read by libcurl's URL parser; so is each URL quoted in a free
// text, such as a libcurl message (a piece in quotes counts as one, blanks and
// all). A URL that parser rejects (a password with an unescaped "@" or a
// blank, say) loses everything from the start of its authority up to the last
// "@" before its path. Everything else stays as it is.
std::string redact_credentials(std::string_view text);

// The final status was not 2xx. The message starts with a Russian reason and
// names code and reason after it: "Сервер ответил ошибкой 404 (HTTP Error 404:
// Not Found)". A status that came from a proxy (its answer to CONNECT, or a
// 407) says so and names the proxy's host: "Прокси-сервер 127.0.0.1:3128
// требует имя пользователя и пароль или не принял их (HTTP Error 407: Proxy
// Authentication Required)".
class HttpStatusError : public std::runtime_error {
 public:
  HttpStatusError(int status, const std::string& reason, const std::string& proxy_host = {});
  int status() const noexcept { return status_; }
  // The proxy's host (and port) without a login; empty for the server's own answer.
  const std::string& proxy_host() const noexcept { return proxy_host_; }

 private:
  int status_;
  std::string proxy_host_;
};

// The proxy that applies (an environment variable or the system setting) is
// written so that libcurl rejects it. Not retried: "Не удалось загрузить {url}:
// адрес прокси-сервера в переменной окружения https_proxy записан с ошибкой
// ... ({libcurl's text})", without the setting's login.
class ProxySettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every attempt failed in the network or at the destination file:
// "Не удалось загрузить {url} после 2 попыток: {error}", with the last
// attempt's failure as the cause (for a common network failure "{reason}
// ({libcurl's text})", such as "не удаётся подключиться к серверу (Failed to
// connect to ...)").
class TransferError : public std::runtime_error {
 public:
  TransferError(const std::string& url, std::exception_ptr cause);
  std::exception_ptr cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

// The body of a small resource is longer than its limit; reading stopped there.
class ResponseTooLargeError : public std::runtime_error {
 public:
  ResponseTooLargeError(const std::string& url, std::size_t limit);
};

// The cancel event was set during a transfer: "Скачивание отменено". It is a
// cancellation like every other (UpdateCancelled) that also carries its text.
class DownloadCancelled : public std::runtime_error, public UpdateCancelled {
 public:
  DownloadCancelled() : std::runtime_error("Скачивание отменено") {}
};

// GET `url` and return the whole body. `timeout` bounds each step
// (connecting, waiting for the response, waiting for more data); `limits`
// bound the body's size (ResponseTooLargeError, not retried) and the whole
// operation (an attempt past its share of the deadline is a transfer
// failure). A set cancel event stops the transfer with DownloadCancelled.
std::string request_bytes(const std::string& url, std::chrono::milliseconds timeout = REQUEST_TIMEOUT,
                          const RequestLimits& limits = {}, const CancelEvent* cancel_event = nullptr);

// GET `url` into the file `destination` (its folder is created), in chunks of
// 1 MiB with a progress call after each and a cancel check before each. After
// an HttpStatusError or TransferError the destination is deleted; after any
// other failure it is closed and left as it is (a cancel leaves at least an
// empty file).
void download_file(const std::string& url, const std::filesystem::path& destination,
                   const DownloadProgress& progress = {}, std::chrono::milliseconds timeout = DOWNLOAD_TIMEOUT,
                   const CancelEvent* cancel_event = nullptr);

}  // namespace update_protocol
