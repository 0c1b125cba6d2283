#include "support/builds_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "support/run_program.h"

#ifndef VELMORA_PYTHON3
#error "VELMORA_PYTHON3 must be set by the build"
#endif
#ifndef VELMORA_BUILDS_SERVER_SCRIPT
#error "VELMORA_BUILDS_SERVER_SCRIPT must be set by the build"
#endif
#ifndef VELMORA_OPENSSL_PROGRAM
#error "VELMORA_OPENSSL_PROGRAM must be set by the build"
#endif

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void run_openssl(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> argv = {VELMORA_OPENSSL_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramOptions options;
  options.working_dir = dir;
  ProgramResult result = run_program(argv, options);
  if (result.exit_code != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + result.err);
}

void make_ca(const fs::path& dir, const std::string& name, const std::string& subject) {
  run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               name + ".key", "-out", name + ".pem", "-days", "2", "-subj", subject, "-addext",
               "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
              dir);
}

std::vector<json> read_log(const fs::path& log) {
  std::vector<json> entries;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    json entry = json::parse(line, nullptr, false);
    // A line still being written by the server is skipped until complete.
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

BuildsServer::BuildsServer(fs::path root, Tls tls) : root_(std::move(root)) {
  log_ = work_ / "requests.log";
  faults_ = work_ / "faults.json";
  write_faults();
  if (tls != Tls::none) make_certificates(tls);

  std::vector<std::string> args = {VELMORA_PYTHON3, VELMORA_BUILDS_SERVER_SCRIPT, "--root", root_.string(),
                                   "--log", log_.string(), "--faults", faults_.string()};
  if (https_) {
    args.insert(args.end(), {"--cert", (work_ / "server.pem").string(), "--key", (work_ / "server.key").string()});
  }

  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  if (rc != 0) {
    close(out_pipe[0]);
    close(stdin_fd_);
    throw std::runtime_error("cannot start " + args[0]);
  }

  // The first line of its output is the port it listens on.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_pipe[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[64];
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
  if (port_ == 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(stdin_fd_);
    throw std::runtime_error("the builds server did not start");
  }
}

BuildsServer::~BuildsServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (stdin_fd_ >= 0) close(stdin_fd_);
}

void BuildsServer::make_certificates(Tls tls) {
  https_ = true;
  const fs::path dir = work_.path();
  make_ca(dir, "ca", "/CN=Velmora Test CA");
  std::string signer = "ca";
  if (tls == Tls::untrusted) {
    make_ca(dir, "other-ca", "/CN=Velmora Unknown CA");
    signer = "other-ca";
  }
  const char* names = tls == Tls::wrong_host ? "DNS:builds.invalid" : "IP:127.0.0.1,DNS:localhost";
  std::ofstream(dir / "server.ext") << "subjectAltName=" << names << "\n"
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
    j["times"] = f.times;
    all[path] = j;
  }
  // Replaced in one rename: the server reads the file at every request.
  fs::path tmp = faults_;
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

std::uint16_t refused_port() {
  // Bound but never listening: the kernel refuses connections to it for as
  // long as this process keeps the socket, which it does until it ends.
  static int fd = [] {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("cannot bind a loopback socket");
    }
    return s;
  }();
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace testing_support
