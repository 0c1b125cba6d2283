/*
 * Runs the Python server as a child process and exchanges data with it through files in a private
 * work folder. The fault table goes out as one JSON file, and the request log comes back as one
 * JSON object per line. The constructor writes the faults and any certificates before it starts
 * the process, then waits for the port to appear in the process output. Queries keep no state:
 * they read the log again at each call, and the wait functions poll them.
 */
#include "support/builds_server.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "support/host_program.h"

#ifndef VELMORA_PYTHON3
#error "VELMORA_PYTHON3 must be set by the build"
#endif
#ifndef VELMORA_BUILDS_SERVER_SCRIPT
#error "VELMORA_BUILDS_SERVER_SCRIPT must be set by the build"
#endif
#ifndef VELMORA_OPENSSL_PROGRAM
#error "VELMORA_OPENSSL_PROGRAM must be set by the build"
#endif

namespace testing_support {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs in dir, so the callers can use bare file names. args must not be empty, because the error
// text names its first entry. A nonzero exit code becomes an exception carrying the program's
// error output.
void run_openssl(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> argv = {VELMORA_OPENSSL_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramOptions options;
  options.working_dir = dir;
  ProgramResult result = run_host_program(argv, options);
  if (result.exit_code != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + result.err);
}

// Writes name.key and name.pem, a self-signed CA valid for two days. The key is left unencrypted
// (-nodes), so signing with it later asks for no passphrase.
void make_ca(const fs::path& dir, const std::string& name, const std::string& subject) {
  run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               name + ".key", "-out", name + ".pem", "-days", "2", "-subj", subject, "-addext",
               "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
              dir);
}

// A log that does not exist yet cannot be opened and gives an empty list, so counting before the
// first request yields 0.
std::vector<json> read_log(const fs::path& log) {
  std::vector<json> entries;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    // The false turns parse exceptions off: a broken line comes back as a discarded value.
    json entry = json::parse(line, nullptr, false);
    // A line still being written by the server is skipped until complete.
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

BuildsServer::BuildsServer(fs::path root, Tls tls, const std::string& proxy_login) : root_(std::move(root)) {
  log_ = work_ / "requests.log";
  faults_ = work_ / "faults.json";
  // Must come before the process starts, since the server is given this file's path and reads it
  // at every request.
  write_faults();
  // Sets https_, which decides below whether the certificate arguments are passed and later which
  // scheme base_url uses.
  if (tls != Tls::none) make_certificates(tls);

  std::vector<std::string> args = {
      VELMORA_PYTHON3,   VELMORA_BUILDS_SERVER_SCRIPT, "--root", host_path(root_), "--log", host_path(log_), "--faults",
      host_path(faults_)};
  if (https_) {
    args.insert(args.end(), {"--cert", host_path(work_ / "server.pem"), "--key", host_path(work_ / "server.key")});
  }
  if (!proxy_login.empty()) args.insert(args.end(), {"--proxy-login", proxy_login});
  const fs::path output = work_ / "server.out";
  process_ = std::make_unique<HostProcess>(args, output);

  // The first line of its output is the port it listens on.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    line = read_file(output);
    // Waits for the line end, because the file may be read while half written: "80" of "8080"
    // would pass for a port.
    if (line.find('\n') != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
  // atoi gives 0 for an empty line or one that does not start with a number, such as an error
  // message, so 0 means that no port was announced.
  if (port_ == 0) {
    process_.reset();
    throw std::runtime_error("the builds server did not start: " + line);
  }
}

// Defined here because HostProcess is only declared in the header and unique_ptr needs the full
// type to delete it. process_ is declared after work_, so the process goes before its folder.
BuildsServer::~BuildsServer() = default;

void BuildsServer::make_certificates(Tls tls) {
  https_ = true;
  const fs::path dir = work_.path();
  make_ca(dir, "ca", "/CN=Velmora Test CA");
  std::string signer = "ca";
  // The server certificate is signed by the second CA while ca_file_ still names the first, so a
  // client that trusts ca_file() finds no valid chain.
  if (tls == Tls::untrusted) {
    make_ca(dir, "other-ca", "/CN=Velmora Unknown CA");
    signer = "other-ca";
  }
  const char* names = tls == Tls::wrong_host ? "DNS:builds.invalid" : "IP:127.0.0.1,DNS:localhost";
  // The unnamed stream closes at the end of this statement, so openssl finds the complete file.
  std::ofstream(dir / "server.ext") << "subjectAltName=" << names
                                    << "\n"
                                       "basicConstraints=CA:FALSE\n"
                                       "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                       "extendedKeyUsage=serverAuth\n";
  run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
               "-out", "server.csr", "-subj", tls == Tls::wrong_host ? "/CN=builds.invalid" : "/CN=localhost"},
              dir);
  run_openssl({"x509", "-req", "-in", "server.csr", "-CA", signer + ".pem", "-CAkey", signer + ".key",
               "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
              dir);
  ca_file_ = dir / "ca.pem";
}

std::string BuildsServer::base_url() const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string BuildsServer::url(std::string_view relative) const { return base_url() + std::string(relative); }

void BuildsServer::set_fault(const std::string& path, const Fault& fault) {
  fault_table_[path] = fault;
  write_faults();
}

void BuildsServer::clear_faults() {
  fault_table_.clear();
  write_faults();
}

// Writes the whole table each time. The optional fields are tested for presence, not value, so a
// reset_after of 0 is still written; fields with a working default, such as times, are always
// written.
void BuildsServer::write_faults() {
  json all = json::object();
  for (const auto& [path, f] : fault_table_) {
    json j = json::object();
    if (f.status) j["status"] = *f.status;
    if (f.redirect) j["redirect"] = *f.redirect;
    if (f.reset_before_reply) j["reset_before_reply"] = true;
    if (f.reset_after) j["reset_after"] = *f.reset_after;
    if (f.short_body) j["short_body"] = *f.short_body;
    if (f.stall_after) j["stall_after"] = *f.stall_after;
    j["stall_seconds"] = f.stall_seconds;
    if (f.no_content_length) j["no_content_length"] = true;
    if (f.content_length) j["content_length"] = *f.content_length;
    if (f.drip_bytes) j["drip_bytes"] = *f.drip_bytes;
    j["drip_interval"] = f.drip_interval;
    if (f.drip_headers) j["drip_headers"] = true;
    j["times"] = f.times;
    all[path] = j;
  }
  // Replaced in one rename: the server reads the file at every request.
  fs::path tmp = faults_;
  // The temporary file lies beside the real one, which keeps the rename within one file system.
  tmp += ".tmp";
  std::ofstream(tmp, std::ios::trunc) << all.dump();
  fs::rename(tmp, faults_);
}

std::vector<SeenRequest> BuildsServer::requests() const {
  std::vector<SeenRequest> out;
  for (const json& entry : read_log(log_)) {
    if (entry.value("event", "") != "request") continue;
    SeenRequest r;
    r.method = entry.value("method", "");
    r.path = entry.value("path", "");
    const json headers = entry.value("headers", json::object());
    for (const auto& [k, v] : headers.items()) r.headers[k] = v.get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

// Compares the whole decoded path, leading slash included: "/versions" does not count
// "/versions.sig".
std::size_t BuildsServer::count(std::string_view path) const {
  std::size_t n = 0;
  for (const SeenRequest& r : requests()) n += r.path == path;
  return n;
}

std::size_t BuildsServer::tls_errors() const {
  std::size_t n = 0;
  for (const json& entry : read_log(log_)) n += entry.value("event", "") == "tls_error";
  return n;
}

// Counts before it looks at the clock, so n = 0 succeeds at once and a request logged during the
// last 20 ms sleep still counts.
bool BuildsServer::wait_for_requests(std::string_view path, std::size_t n, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (count(path) < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool BuildsServer::wait_for_tls_errors(std::size_t n, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (tls_errors() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testing_support
