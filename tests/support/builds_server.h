#pragma once
// A real builds server for tests: tests/support/builds_server.py started as a
// child process on a free loopback port, serving any folder over HTTP or
// HTTPS, logging every request and injecting faults per path. The process
// ends with the object (and with the test process, should that die first).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace testing_support {

class HostProcess;

// What the server does wrong for one path. Unset fields do nothing.
struct Fault {
  std::optional<int> status;                  // answer with this status
  std::optional<std::string> redirect;        // answer 302 with this Location
  bool reset_before_reply = false;            // reset the connection without answering
  std::optional<long> reset_after;            // announce the body, send this many bytes, reset the connection
  std::optional<long> short_body;             // announce the body, send this many bytes, close cleanly
  std::optional<long> stall_after;            // send this many body bytes (-1: not even the status line), go silent
  double stall_seconds = 30;                  // how long a stall lasts before the server closes
  bool no_content_length = false;             // no Content-Length; the body ends when the connection closes
  std::optional<std::string> content_length;  // this Content-Length text instead of the real one
  std::optional<long> drip_bytes;             // send the body in pieces of this size ...
  double drip_interval = 0.1;                 // ... one every this many seconds
  bool drip_headers = false;                  // drip the status line and headers instead (one 200-byte line)
  int times = -1;                             // only the first `times` requests of the path; -1: every request

  static Fault answer(int code) {
    Fault f;
    f.status = code;
    return f;
  }
  static Fault redirect_to(std::string location) {
    Fault f;
    f.redirect = std::move(location);
    return f;
  }
};

// One request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string path;  // decoded, without the query
  std::map<std::string, std::string> headers;
};

enum class Tls {
  none,        // plain HTTP
  trusted,     // HTTPS with a certificate signed by the per-run test CA (ca_file())
  untrusted,   // HTTPS with a certificate signed by another CA than ca_file()
  wrong_host,  // HTTPS with a certificate signed by the test CA for another host name
};

class BuildsServer {
 public:
  // With a `proxy_login` ("user:password") the server, as a proxy (absolute-
  // form requests and CONNECT tunnels), answers 407 to every request that
  // does not carry that login.
  explicit BuildsServer(std::filesystem::path root, Tls tls = Tls::none, const std::string& proxy_login = {});
  ~BuildsServer();
  BuildsServer(const BuildsServer&) = delete;
  BuildsServer& operator=(const BuildsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT/" (or https://); url("versions") appends to it.
  std::string base_url() const;
  std::string url(std::string_view relative) const;
  // The test CA (HTTPS only): point SSL_CERT_FILE at it to trust the server.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Faults by decoded URL path, such as "/versions.sig", or by the target of
  // a CONNECT ("127.0.0.1:443"; only a status applies there). Take effect at
  // the next request.
  void set_fault(const std::string& path, const Fault& fault);
  void clear_faults();

  // Every request seen so far, in order; count() of one path.
  std::vector<SeenRequest> requests() const;
  std::size_t count(std::string_view path) const;
  // Number of failed TLS handshakes; the wait as for requests.
  std::size_t tls_errors() const;
  bool wait_for_tls_errors(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits until `path` was requested at least `n` times; false when `limit` passed first.
  bool wait_for_requests(std::string_view path, std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void make_certificates(Tls tls);
  void write_faults();

  TempDir work_;
  std::filesystem::path root_;
  std::filesystem::path log_;
  std::filesystem::path faults_;
  std::filesystem::path ca_file_;
  std::map<std::string, Fault> fault_table_;
  bool https_ = false;
  std::unique_ptr<HostProcess> process_;
  std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens: connections are refused.
// Twins: refused_port_posix.cpp and refused_port_win.cpp.
std::uint16_t refused_port();

}  // namespace testing_support
