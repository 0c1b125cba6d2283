#include "update_protocol/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/io_buffer.h"
#include "platform/proxy.h"
#include "platform/system.h"
#include "platform/text.h"
#include "update_protocol/errors.h"

namespace update_protocol {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlPtr new_url() {
  UrlPtr url(curl_url(), &curl_url_cleanup);
  if (!url) throw std::bad_alloc();
  return url;
}

// Reads `text` as libcurl reads a proxy setting: with the scheme guessed
// when it has none, and any scheme allowed.
bool parse_url(CURLU* url, const std::string& text, bool has_scheme) {
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | (has_scheme ? 0U : static_cast<unsigned>(CURLU_GUESS_SCHEME));
  return curl_url_set(url, CURLUPART_URL, text.c_str(), flags) == CURLUE_OK;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// One URL without its login, if libcurl's parser reads it; nullopt if not.
// One without a login comes back as it was; one with a login in the
// parser's own spelling (and without a scheme it had not).
std::optional<std::string> url_without_login(std::string_view token) {
  const std::string text(token);
  const bool has_scheme = text.find("://") != std::string::npos;
  UrlPtr url = new_url();
  if (!parse_url(url.get(), text, has_scheme)) return std::nullopt;
  bool login = false;
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (url_part(url.get(), part)) {
      login = true;
      if (curl_url_set(url.get(), part, nullptr, 0) != CURLUE_OK) return std::nullopt;
    }
  }
  if (!login) return text;
  std::optional<std::string> out = url_part(url.get(), CURLUPART_URL);
  if (!out) return std::nullopt;
  if (!has_scheme) {
    out->erase(0, out->find("://") + 3);
    if (text.find('/') == std::string::npos && out->ends_with('/')) out->pop_back();
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One whitespace-free piece of a text, with quotes and brackets around a URL
// in it kept.
std::string redact_token(std::string_view token) {
  constexpr std::string_view opening = "'\"(<`", closing = "'\"()<>`,;.";
  std::size_t begin = 0, end = token.size();
  while (begin < end && opening.find(token[begin]) != std::string_view::npos) ++begin;
  while (end > begin && closing.find(token[end - 1]) != std::string_view::npos) --end;
  std::string core(token.substr(begin, end - begin));
  if (core.find('@') == std::string::npos) return std::string(token);
  if (std::optional<std::string> parsed = url_without_login(core)) {
    core = *parsed;
  } else {
    // Not a URL to libcurl, yet it may quote one: everything from the start
    // of the authority up to its last "@" goes.
    const std::size_t scheme_end = core.find("://");
    const std::size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const std::size_t stop = std::min(core.find_first_of("/?#", start), core.size());
    const std::size_t at = core.rfind('@', stop == 0 ? 0 : stop - 1);
    if (at != std::string::npos && at >= start && at < stop) core.erase(start, at + 1 - start);
  }
  return std::string(token.substr(0, begin)) + core + std::string(token.substr(end));
}

}  // namespace

std::string redact_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_space(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    if (text[i] == '\'' || text[i] == '"') {
      // A quoted piece, as libcurl quotes a URL, may hold blanks: it ends at
      // a closing quote followed by a blank, punctuation or the end.
      for (std::size_t q = text.find(text[i], i + 1); q != std::string_view::npos; q = text.find(text[i], q + 1)) {
        if (q + 1 == text.size() || is_space(text[q + 1]) ||
            std::string_view(",.;:)").find(text[q + 1]) != std::string_view::npos) {
          end = q + 1;
          break;
        }
      }
    }
    if (end == i) {
      while (end < text.size() && !is_space(text[end])) ++end;
    }
    out += redact_token(text.substr(i, end - i));
    i = end;
  }
  return out;
}

namespace {

std::string status_message(int status, const std::string& reason, const std::string& proxy_host) {
  const std::string code = std::to_string(status);
  std::string why;
  if (proxy_host.empty()) {
    why = "Сервер ответил ошибкой " + code;
  } else if (status == 407) {
    why = "Прокси-сервер " + proxy_host + " требует имя пользователя и пароль или не принял их";
  } else if (status == 403) {
    why = "Прокси-сервер " + proxy_host + " отказал в доступе";
  } else {
    why = "Прокси-сервер " + proxy_host + " ответил ошибкой " + code;
  }
  return why + " (HTTP Error " + code + (reason.empty() ? "" : ": " + redact_credentials(reason)) + ")";
}

}  // namespace

HttpStatusError::HttpStatusError(int status, const std::string& reason, const std::string& proxy_host)
    : std::runtime_error(status_message(status, reason, proxy_host)), status_(status), proxy_host_(proxy_host) {}

namespace {

// The environment variables from which libcurl takes a proxy for `scheme`
// ("http" or "https").
std::vector<const char*> proxy_variables(std::string_view scheme) {
  if (scheme == "https") return {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  return {"http_proxy", "all_proxy", "ALL_PROXY"};
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return platform::lower_ascii(x) == platform::lower_ascii(y);
         });
}

// Whether libcurl's no-proxy list (no_proxy, else NO_PROXY) sends a request
// to `host` around the proxy: "*", the host itself or a domain it ends in.
bool environment_bypasses_proxy(std::string_view host) {
  std::optional<std::string> list = platform::environment_variable("no_proxy");
  if (!list || list->empty()) list = platform::environment_variable("NO_PROXY");
  if (!list) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::size_t start = 0;
  while (start <= list->size()) {
    std::size_t comma = std::min(list->find(',', start), list->size());
    std::string_view entry = platform::trim(std::string_view(*list).substr(start, comma - start));
    start = comma + 1;
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty() || entry.size() > host.size()) continue;
    if (iequals(entry, host.substr(host.size() - entry.size())) &&
        (entry.size() == host.size() || host[host.size() - entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// The proxy that applies to a request, and where it was set.
struct ProxyChoice {
  std::string origin;  // where it is set: "в переменной окружения https_proxy"
  std::string value;   // as written there
  bool from_system = false;
  std::string bypass;  // the system setting's no-proxy list, for libcurl
};

// libcurl takes the proxy from the usual environment variables by itself;
// without one there, the system's own setting (Windows) applies.
std::optional<ProxyChoice> choose_proxy(std::string_view scheme, std::string_view host) {
  for (const char* name : proxy_variables(scheme)) {
    if (auto value = platform::environment_variable(name); value && !value->empty()) {
      if (environment_bypasses_proxy(host)) return std::nullopt;
      return ProxyChoice{std::string("в переменной окружения ") + name, *value, false, {}};
    }
  }
  if (auto proxy = platform::system_proxy(std::string(scheme)); proxy && !platform::bypasses_proxy(*proxy, host)) {
    return ProxyChoice{"в системных настройках Windows (Свойства браузера → Подключения → Настройка сети)",
                       proxy->server, true, proxy->bypass};
  }
  return std::nullopt;
}

// Whether libcurl can use a proxy written so: its URL parser reads it (with
// the scheme guessed, as libcurl does) and libcurl knows its scheme.
bool proxy_usable(const std::string& value) {
  UrlPtr url = new_url();
  if (!parse_url(url.get(), value, value.find("://") != std::string::npos)) return false;
  const std::optional<std::string> scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme) return false;
  for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
    if (iequals(*scheme, known)) return true;
  }
  return false;
}

// The proxy's host and port as a message names it: never its login.
std::string proxy_host(const std::string& value) {
  UrlPtr url = new_url();
  if (parse_url(url.get(), value, value.find("://") != std::string::npos)) {
    if (std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST)) {
      std::optional<std::string> port = url_part(url.get(), CURLUPART_PORT);
      return *host + (port ? ":" + *port : "");
    }
  }
  return redact_credentials(value);
}

// The Russian reason put before libcurl's text for a common failure; empty
// for the rest.
std::string failure_reason(CURLcode rc, const std::optional<ProxyChoice>& proxy) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      return proxy ? "не удаётся подключиться к прокси-серверу " + proxy_host(proxy->value)
                   : "не удаётся подключиться к серверу";
    case CURLE_COULDNT_RESOLVE_HOST: return "не удаётся найти сервер по его имени";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "не удаётся найти прокси-сервер " + (proxy ? proxy_host(proxy->value) : std::string()) + " по его имени";
    case CURLE_OPERATION_TIMEDOUT: return "сервер слишком долго не отвечает";
    case CURLE_PEER_FAILED_VERIFICATION: return "сертификат сервера не заслуживает доверия";
    case CURLE_SSL_CONNECT_ERROR: return "не удаётся установить защищённое соединение с сервером";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: return "связь с сервером прервалась";
    case CURLE_TOO_MANY_REDIRECTS: return "сервер перенаправляет запрос слишком много раз";
    default: return {};
  }
}

std::string with_reason(const std::string& reason, const std::string& technical) {
  return reason.empty() ? technical : reason + " (" + technical + ")";
}

}  // namespace

TransferError::TransferError(const std::string& url, std::exception_ptr cause)
    : std::runtime_error("Не удалось загрузить " + redact_credentials(url) + " после " +
                         std::to_string(NETWORK_ATTEMPTS) + " попыток: " + describe(cause)),
      cause_(std::move(cause)) {}

ResponseTooLargeError::ResponseTooLargeError(const std::string& url, std::size_t limit)
    : std::runtime_error("Ответ сервера на " + redact_credentials(url) + " длиннее " + std::to_string(limit) +
                         " байт") {}

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

void ensure_curl_initialized() {
  // A function-local static runs curl_global_init exactly once, even when
  // two threads make their first transfer at the same time.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("curl_global_init: ") + curl_easy_strerror(rc));
}

enum class Failure { none, status, transfer, other };

struct Outcome {
  Failure failure = Failure::none;
  std::exception_ptr error;
};

// Where the body of a 2xx response goes. Each method returns false after
// recording a failure with Outcome's class in `outcome`.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The final response is 2xx and its body starts; `total` is its Content-Length or 0.
  virtual bool begin(std::uint64_t total, Outcome& outcome) = 0;
  virtual bool write(const char* data, std::size_t size, Outcome& outcome) = 0;
  // The body is complete.
  virtual bool finish(Outcome& outcome) = 0;
  // The transfer was cancelled (possibly before the body started).
  virtual void cancelled() noexcept {}
};

bool record(Outcome& outcome, Failure failure, std::exception_ptr error) {
  if (outcome.failure == Failure::none) {
    outcome.failure = failure;
    outcome.error = std::move(error);
  }
  return false;
}

class MemorySink final : public BodySink {
 public:
  MemorySink(std::string& out, const std::string& url, std::size_t max_bytes)
      : out_(out), url_(url), max_bytes_(max_bytes) {}
  bool begin(std::uint64_t, Outcome&) override { return true; }
  bool write(const char* data, std::size_t size, Outcome& outcome) override {
    if (size > max_bytes_ - out_.size()) {
      // Reading stops here: nothing that long is a valid answer.
      return record(outcome, Failure::other, std::make_exception_ptr(ResponseTooLargeError(url_, max_bytes_)));
    }
    try {
      out_.append(data, size);
      return true;
    } catch (...) {
      return record(outcome, Failure::other, std::current_exception());
    }
  }
  bool finish(Outcome&) override { return true; }

 private:
  std::string& out_;
  const std::string& url_;
  std::size_t max_bytes_;
};

// Streams the body to a file. Progress and the cancel test come once per
// chunk of DOWNLOAD_CHUNK_SIZE bytes (and once for the last, shorter one).
// libcurl's small pieces (a TLS record each) are gathered up to WRITE_PIECE
// bytes; larger ones go to the file straight from libcurl's buffer, at most
// platform::LARGE_WRITE_SIZE bytes per write. A gathered piece is still in the
// processor's cache when it is written; a whole gathered chunk was not, and
// cost a fifth more processor time over HTTPS.
class FileSink final : public BodySink {
 public:
  static constexpr std::size_t WRITE_PIECE = 64 * 1024;
  static_assert(DOWNLOAD_CHUNK_SIZE % WRITE_PIECE == 0);

  FileSink(fs::path path, const DownloadProgress& progress, const CancelEvent* cancel)
      : path_(std::move(path)), progress_(progress), cancel_(cancel) {}

  bool begin(std::uint64_t total, Outcome& outcome) override {
    total_ = total;
    if (!open(outcome)) return false;
    return check_cancel(outcome);
  }

  bool write(const char* data, std::size_t size, Outcome& outcome) override {
    while (size > 0) {
      // No piece crosses the end of a chunk, so progress comes exactly there.
      const std::size_t room = std::min(WRITE_PIECE, DOWNLOAD_CHUNK_SIZE - in_chunk_);
      if (filled_ == 0 && size >= room) {
        const std::size_t take = std::min({size, DOWNLOAD_CHUNK_SIZE - in_chunk_, platform::LARGE_WRITE_SIZE});
        if (!write_piece(data, take, outcome)) return false;
        data += take;
        size -= take;
        continue;
      }
      const std::size_t take = std::min(size, room - filled_);
      std::memcpy(piece_.data() + filled_, data, take);
      filled_ += take;
      data += take;
      size -= take;
      if (filled_ == room && !flush_piece(outcome)) return false;
    }
    return true;
  }

  bool finish(Outcome& outcome) override {
    if (filled_ != 0 && !flush_piece(outcome)) return false;
    if (in_chunk_ != 0 && !end_chunk(outcome)) return false;
    // One more check, as after every chunk: a cancel that came during the
    // last progress call still ends the download as cancelled.
    if (!check_cancel(outcome)) return false;
    file_.close();
    if (file_.fail()) return record(outcome, Failure::transfer, file_error("cannot close file"));
    return true;
  }

  void cancelled() noexcept override {
    // A cancelled download leaves what was written, at least an empty file.
    if (!file_.is_open()) {
      file_.open(path_, std::ios::binary | std::ios::trunc);
    }
  }

 private:
  std::exception_ptr file_error(const char* what) const {
    int code = errno ? errno : EIO;
    return std::make_exception_ptr(fs::filesystem_error(what, path_, std::error_code(code, std::generic_category())));
  }

  bool open(Outcome& outcome) {
    errno = 0;
    file_.open(path_, std::ios::binary | std::ios::trunc);
    if (!file_.is_open()) return record(outcome, Failure::transfer, file_error("cannot open file"));
    return true;
  }

  bool check_cancel(Outcome& outcome) {
    if (cancel_ && cancel_->is_set()) {
      return record(outcome, Failure::other, std::make_exception_ptr(DownloadCancelled()));
    }
    return true;
  }

  bool flush_piece(Outcome& outcome) {
    const std::size_t size = filled_;
    filled_ = 0;
    return write_piece(piece_.data(), size, outcome);
  }

  bool write_piece(const char* data, std::size_t size, Outcome& outcome) {
    if (in_chunk_ == 0 && !check_cancel(outcome)) return false;
    errno = 0;
    file_.write(data, static_cast<std::streamsize>(size));
    if (!file_) return record(outcome, Failure::transfer, file_error("cannot write file"));
    in_chunk_ += size;
    return in_chunk_ < DOWNLOAD_CHUNK_SIZE || end_chunk(outcome);
  }

  bool end_chunk(Outcome& outcome) {
    downloaded_ += in_chunk_;
    in_chunk_ = 0;
    if (progress_) {
      try {
        progress_(downloaded_, total_);
      } catch (...) {
        // Passed on unchanged, whatever it is (UpdateCancelled included).
        return record(outcome, Failure::other, std::current_exception());
      }
    }
    return true;
  }

  fs::path path_;
  const DownloadProgress& progress_;
  const CancelEvent* cancel_;
  std::ofstream file_;
  platform::IoBuffer piece_{WRITE_PIECE};
  std::size_t filled_ = 0;    // bytes gathered in piece_
  std::size_t in_chunk_ = 0;  // bytes of the current chunk written to the file
  std::uint64_t total_ = 0;
  std::uint64_t downloaded_ = 0;
};

using platform::trim;

// Failures of the client's own making or of a reply that is not HTTP; they
// would fail the same way again, so they are not retried.
bool is_other_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_OUT_OF_MEMORY: return true;
    default: return false;
  }
}

// One attempt: one fresh easy handle, one request (redirects included).
class Attempt {
 public:
  Attempt(const std::string& url, std::chrono::milliseconds timeout, BodySink& sink, const CancelEvent* cancel,
          std::optional<std::chrono::milliseconds> deadline = std::nullopt, long receive_buffer = 256L * 1024)
      : url_(url),
        timeout_(timeout),
        sink_(sink),
        cancel_(cancel),
        deadline_(deadline),
        receive_buffer_(receive_buffer) {}

  Outcome run() {
    ensure_curl_initialized();
    CurlPtr curl(curl_easy_init());
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    curl_ = curl.get();
    // A cancel event set before the attempt still lets the request go out;
    // one set during the attempt stops it at once, while connecting too.
    cancel_set_at_start_ = cancel_ && cancel_->is_set();
    configure();
    started_ = Clock::now();
    last_activity_ = started_;
    finish(perform());
    if (cancelled_) sink_.cancelled();
    return outcome_;
  }

 private:
  // The longest wait between two checks of the cancel event and the clocks.
  static constexpr int POLL_STEP_MS = 100;

  std::string url_host() const {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    char* host = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, url_.c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
      return {};
    }
    std::string out(host);
    curl_free(host);
    return out;
  }

  void configure() {
    auto set = [this](CURLoption option, auto value) {
      CURLcode rc = curl_easy_setopt(curl_, option, value);
      if (rc != CURLE_OK) {
        throw std::runtime_error(std::string("curl_easy_setopt: ") + curl_easy_strerror(rc));
      }
    };
    set(CURLOPT_URL, url_.c_str());
    set(CURLOPT_ERRORBUFFER, error_text_);
    set(CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Trusted certificates from SSL_CERT_FILE, as OpenSSL itself would take
    // them; otherwise the system's: on Windows its certificate store (an
    // OpenSSL build of libcurl does not read it unless asked; the option is
    // ignored elsewhere), on other systems libcurl's default bundle.
    // UTF-8: OpenSSL opens it with the wide call on Windows.
    if (auto ca = platform::environment_variable("SSL_CERT_FILE"); ca && !ca->empty()) {
      set(CURLOPT_CAINFO, ca->c_str());
    } else {
      set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
    // No CURLOPT_ACCEPT_ENCODING: no compressed transfer is asked for.
    proxy_ = choose_proxy(url_.starts_with("https:") ? "https" : "http", url_host());
    if (proxy_ && proxy_->from_system) {
      set(CURLOPT_PROXY, proxy_->value.c_str());
      if (!proxy_->bypass.empty()) set(CURLOPT_NOPROXY, proxy_->bypass.c_str());
    }
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_BUFFERSIZE, receive_buffer_);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
    // The idle time-out is stop_reason()'s, checked at least every
    // POLL_STEP_MS: libcurl's own speed limit counts body bytes only.
    set(CURLOPT_HEADERFUNCTION, &Attempt::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Attempt::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_PREREQFUNCTION, &Attempt::on_connected);
    set(CURLOPT_PREREQDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &Attempt::on_progress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    if (deadline_) {
      // Backstop of the exact check in stop_reason().
      set(CURLOPT_TIMEOUT_MS, static_cast<long>(deadline_->count()) + 1000L);
    }
  }

  // The transfer, driven through a multi handle so that this loop sees its
  // socket: libcurl reports received bytes only as whole header lines or as
  // body, and the idle clock must restart on any byte (a header line that
  // comes in pieces, the body of a redirect, chunk framing).
  CURLcode perform() {
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi) throw std::runtime_error("curl_multi_init failed");
    if (curl_multi_add_handle(multi.get(), curl_) != CURLM_OK) throw std::runtime_error("curl_multi_add_handle failed");
    struct Detach {
      CURLM* multi;
      CURL* easy;
      ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), curl_};
    for (;;) {
      int running = 0;
      if (const CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
        throw std::runtime_error(std::string("curl_multi_perform: ") + curl_multi_strerror(mc));
      }
      if (running == 0) break;
      int events = 0;
      if (const CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, POLL_STEP_MS, &events); mc != CURLM_OK) {
        throw std::runtime_error(std::string("curl_multi_poll: ") + curl_multi_strerror(mc));
      }
      // Once connected, libcurl waits on its socket for the answer: an
      // event there is bytes received (or the request going out).
      if (events > 0 && connected_) last_activity_ = Clock::now();
      if (stop_reason()) return CURLE_ABORTED_BY_CALLBACK;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl_) return msg->data.result;
    }
    return CURLE_ABORTED_BY_CALLBACK;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Attempt*>(self_ptr);
    std::string_view line(data, size * count);
    self->last_activity_ = Clock::now();
    try {
      self->parse_header(line);
    } catch (...) {
      record(self->outcome_, Failure::other, std::current_exception());
      return 0;
    }
    return size * count;
  }

  void parse_header(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // A new response (after a redirect or an interim 1xx): forget the last one.
      status_ = 0;
      reason_.clear();
      content_length_.reset();
      std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view rest = trim(line.substr(sp + 1));
        std::size_t sp2 = rest.find(' ');
        std::string_view code = rest.substr(0, sp2);
        int value = 0;
        auto parsed = std::from_chars(code.data(), code.data() + code.size(), value);
        status_ = parsed.ec == std::errc() ? value : 0;
        if (sp2 != std::string_view::npos) reason_ = std::string(trim(rest.substr(sp2 + 1)));
      }
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      if (iequals(trim(line.substr(0, colon)), "content-length")) {
        content_length_ = std::string(trim(line.substr(colon + 1)));
      }
    }
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Attempt*>(self_ptr);
    std::size_t n = size * count;
    self->last_activity_ = Clock::now();
    // Nothing may escape into libcurl's C code: a failure is recorded and
    // the transfer aborted.
    try {
      if (!self->body_started_ && !self->start_body()) return 0;
      if (!self->sink_.write(data, n, self->outcome_)) return 0;
    } catch (...) {
      record(self->outcome_, Failure::other, std::current_exception());
      return 0;
    }
    return n;
  }

  static int on_connected(void* self_ptr, char*, char*, int, int) {
    auto* self = static_cast<Attempt*>(self_ptr);
    // From here on the idle clock runs; connecting had its own time-out.
    self->connected_ = true;
    self->last_activity_ = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  static int on_progress(void* self_ptr, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* self = static_cast<Attempt*>(self_ptr);
    if (dlnow != self->last_dlnow_) {
      self->last_dlnow_ = dlnow;
      self->last_activity_ = Clock::now();
    }
    return self->stop_reason() ? 1 : 0;
  }

  // Whether the attempt must end now (the reason is then recorded): checked
  // by libcurl's progress calls and between the waits of perform().
  bool stop_reason() {
    if (outcome_.failure != Failure::none) return true;
    // A set cancel event stops even a stalled transfer. One that was already
    // set when the attempt began waits until the request has gone out: a
    // download started after the window closed still sends its request, as
    // the caller expects.
    if (cancel_ && cancel_->is_set() && (!cancel_set_at_start_ || request_sent())) {
      cancelled_ = true;
      record(outcome_, Failure::other, std::make_exception_ptr(DownloadCancelled()));
      return true;
    }
    const auto now = Clock::now();
    if (deadline_ && now - started_ > *deadline_) {
      // Past its share of the deadline: a transfer failure, like a time-out.
      record(outcome_, Failure::transfer,
             std::make_exception_ptr(std::runtime_error(with_reason(
                 failure_reason(CURLE_OPERATION_TIMEDOUT, proxy_),
                 "Operation timed out: no complete answer within " + std::to_string(deadline_->count()) + " ms"))));
      return true;
    }
    if (connected_ && now - last_activity_ > timeout_) {
      // An idle time-out is a transfer failure (retried), not a cancel.
      record(outcome_, Failure::transfer,
             std::make_exception_ptr(std::runtime_error(with_reason(
                 failure_reason(CURLE_OPERATION_TIMEDOUT, proxy_),
                 "Operation timed out: nothing received for " + std::to_string(timeout_.count()) + " ms"))));
      return true;
    }
    return false;
  }

  bool request_sent() const {
    long sent = 0;
    return curl_easy_getinfo(curl_, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0;
  }

  // The final response has arrived: its status decides, then its body starts.
  bool start_body() {
    body_started_ = true;
    int status = status_;
    if (status == 0) {
      long code = 0;
      curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
      status = static_cast<int>(code);
    }
    if (status < 200 || status > 299) {
      // Over http the proxy answers in the server's place; a 407 is its own.
      const std::string from = status == 407 && proxy_ ? proxy_host(proxy_->value) : std::string();
      return record(outcome_, Failure::status, std::make_exception_ptr(HttpStatusError(status, reason_, from)));
    }
    std::uint64_t total = 0;
    if (content_length_ && !content_length_->empty()) {
      const std::string& text = *content_length_;
      bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits || text.size() > 19) {
        return record(outcome_, Failure::other,
                      std::make_exception_ptr(std::runtime_error("Некорректный заголовок Content-Length: " + text)));
      }
      total = std::stoull(text);
    }
    return sink_.begin(total, outcome_);
  }

  void finish(CURLcode rc) {
    if (outcome_.failure != Failure::none) return;  // a callback recorded the reason
    if (rc != CURLE_OK) {
      const std::string text = redact_credentials(error_text_[0] ? error_text_ : curl_easy_strerror(rc));
      if (proxy_ && (rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT) &&
          !proxy_usable(proxy_->value)) {
        // A setting written wrong fails the same way every time.
        record(outcome_, Failure::other,
               std::make_exception_ptr(ProxySettingError(
                   "Не удалось загрузить " + redact_credentials(url_) + ": адрес прокси-сервера " + proxy_->origin +
                   " записан с ошибкой, и его нельзя использовать; знаки «@», «:» и «/» в имени пользователя и "
                   "пароле записывают как %40, %3A и %2F (" +
                   text + ")")));
        return;
      }
      // For https the proxy answers CONNECT; a refusal there is its status,
      // as its answer in the server's place is over http.
      long connect_code = 0;
      if (curl_easy_getinfo(curl_, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK && connect_code >= 300) {
        const int code = static_cast<int>(connect_code);
        record(outcome_, Failure::status,
               std::make_exception_ptr(HttpStatusError(code, status_ == code ? reason_ : std::string(),
                                                       proxy_ ? proxy_host(proxy_->value) : "(адрес неизвестен)")));
        return;
      }
      record(outcome_, is_other_failure(rc) ? Failure::other : Failure::transfer,
             std::make_exception_ptr(std::runtime_error(with_reason(failure_reason(rc, proxy_), text))));
      return;
    }
    // An empty body calls no write callback: the response still counts.
    if (!body_started_ && !start_body()) return;
    sink_.finish(outcome_);
  }

  const std::string& url_;
  std::chrono::milliseconds timeout_;
  BodySink& sink_;
  const CancelEvent* cancel_;
  std::optional<std::chrono::milliseconds> deadline_;
  long receive_buffer_;
  CURL* curl_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {};
  Outcome outcome_;
  Clock::time_point started_;
  Clock::time_point last_activity_;
  curl_off_t last_dlnow_ = 0;
  bool cancel_set_at_start_ = false;
  bool connected_ = false;
  bool body_started_ = false;
  bool cancelled_ = false;
  int status_ = 0;
  std::string reason_;
  std::optional<std::string> content_length_;
  std::optional<ProxyChoice> proxy_;
};

void remove_file(const fs::path& path) noexcept {
  std::error_code ec;
  // Never a folder that happens to stand at the destination's path.
  if (!fs::is_directory(path, ec)) fs::remove(path, ec);
}

}  // namespace

std::string request_bytes(const std::string& url, std::chrono::milliseconds timeout, const RequestLimits& limits,
                          const CancelEvent* cancel_event) {
  std::chrono::milliseconds deadline = limits.deadline;
  if (deadline.count() <= 0) deadline = std::max(SMALL_RESOURCE_DEADLINE, timeout * NETWORK_ATTEMPTS);
  const std::chrono::milliseconds share = deadline / NETWORK_ATTEMPTS;
  std::exception_ptr last;
  for (int attempt = 1; attempt <= NETWORK_ATTEMPTS; ++attempt) {
    std::string body;
    MemorySink sink(body, url, limits.max_bytes);
    Outcome outcome = Attempt(url, timeout, sink, cancel_event, share).run();
    if (outcome.failure == Failure::none) return body;
    if (outcome.failure != Failure::transfer) std::rethrow_exception(outcome.error);
    last = outcome.error;
  }
  throw TransferError(url, last);
}

void download_file(const std::string& url, const fs::path& destination, const DownloadProgress& progress,
                   std::chrono::milliseconds timeout, const CancelEvent* cancel_event) {
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
  std::exception_ptr last;
  for (int attempt = 1; attempt <= NETWORK_ATTEMPTS; ++attempt) {
    Outcome outcome;
    {
      FileSink sink(destination, progress, cancel_event);
      // libcurl reads up to a whole chunk at a time, which the sink then
      // writes from libcurl's own buffer without a copy.
      outcome = Attempt(url, timeout, sink, cancel_event, std::nullopt, static_cast<long>(DOWNLOAD_CHUNK_SIZE)).run();
    }  // the file is closed here, before it may be deleted
    switch (outcome.failure) {
      case Failure::none: return;
      case Failure::status: remove_file(destination); std::rethrow_exception(outcome.error);
      case Failure::transfer:
        remove_file(destination);
        last = outcome.error;
        break;
      case Failure::other: std::rethrow_exception(outcome.error);
    }
  }
  throw TransferError(url, last);
}

}  // namespace update_protocol
