// HTTP transfer against a real loopback server that misbehaves on request.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "support/builds_server.h"
#include "support/temp_dir.h"
#include "update_protocol/cancel.h"
#include "update_protocol/http.h"

using namespace update_protocol;
using namespace std::chrono_literals;
using testing_support::BuildsServer;
using testing_support::Fault;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::Tls;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// A body whose every position differs from its neighbours, so that a restart
// in the wrong place or a lost piece shows up in the compare.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) % 251);
  return s;
}

enum class Outcome { ok, status_error, transfer_error, other };

const char* name(Outcome o) {
  switch (o) {
    case Outcome::ok: return "ok";
    case Outcome::status_error: return "HttpStatusError";
    case Outcome::transfer_error: return "TransferError";
    case Outcome::other: return "other";
  }
  return "?";
}

struct Caught {
  Outcome outcome = Outcome::ok;
  std::string message;
};

Caught run(const std::function<void()>& action) {
  try {
    action();
    return {Outcome::ok, ""};
  } catch (const HttpStatusError& e) {
    return {Outcome::status_error, e.what()};
  } catch (const TransferError& e) {
    return {Outcome::transfer_error, e.what()};
  } catch (const std::exception& e) {
    return {Outcome::other, e.what()};
  }
}

struct Progress {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  DownloadProgress callback() {
    return [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
  }
};

class Http : public ::testing::Test {
 protected:
  Http() : server(root.path()) {}
  TempDir root;
  TempDir out;
  BuildsServer server;
};

}  // namespace

// Each failure class with the attempts the server saw. A status error is not
// retried; a network failure is retried once from the first byte; a reply
// that is not valid HTTP is not retried either.
TEST_F(Http, FailureClassesAndAttemptCounts) {
  write_file(root / "file.bin", pattern(3 * MiB));
  struct Row {
    const char* name;
    Fault fault;
    bool to_file;
    Outcome expected;
    std::size_t requests;
  };
  Fault reset_always;
  reset_always.reset_after = 1536 * 1024;
  Fault reset_once = reset_always;
  reset_once.times = 1;
  Fault drop;
  drop.reset_before_reply = true;
  Fault stall_before_reply;
  stall_before_reply.stall_after = -1;
  Fault stall_mid_body_once;
  stall_mid_body_once.stall_after = 100 * 1024;
  stall_mid_body_once.times = 1;
  Fault short_once;
  short_once.short_body = 1000;
  short_once.times = 1;
  Fault short_always;
  short_always.short_body = 1000;
  Fault bad_length;
  bad_length.content_length = "12abc";
  const Row rows[] = {
      {"404 to memory", Fault::answer(404), false, Outcome::status_error, 1},
      {"404 to file", Fault::answer(404), true, Outcome::status_error, 1},
      {"503 to file", Fault::answer(503), true, Outcome::status_error, 1},
      {"reset mid-body every time", reset_always, true, Outcome::transfer_error, 2},
      {"reset mid-body once, to memory", reset_once, false, Outcome::ok, 2},
      {"reset before any reply", drop, false, Outcome::transfer_error, 2},
      {"stall before the reply", stall_before_reply, true, Outcome::transfer_error, 2},
      {"stall mid-body once", stall_mid_body_once, true, Outcome::ok, 2},
      {"body shorter than announced, once", short_once, true, Outcome::ok, 2},
      {"body shorter than announced, always", short_always, false, Outcome::transfer_error, 2},
      {"Content-Length not a number", bad_length, true, Outcome::other, 1},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A path of its own per row, so that counts and fault uses start at zero.
    std::string rel = "r" + std::to_string(index++) + ".bin";
    fs::copy_file(root / "file.bin", root / rel);
    server.set_fault("/" + rel, row.fault);
    const std::string url = server.url(rel);
    const fs::path dest = out / rel;
    std::string body;
    Caught caught = run([&] {
      if (row.to_file) {
        download_file(url, dest, {}, 1s);
      } else {
        body = request_bytes(url, 1s, {.max_bytes = 4 * MiB});
      }
    });
    EXPECT_EQ(name(caught.outcome), std::string(name(row.expected))) << caught.message;
    EXPECT_TRUE(server.wait_for_requests("/" + rel, row.requests));
    EXPECT_EQ(server.count("/" + rel), row.requests);
    if (row.expected == Outcome::ok) {
      EXPECT_TRUE(row.to_file ? read_file(dest) == read_file(root / rel) : body == read_file(root / rel));
    }
    if (row.expected == Outcome::transfer_error) {
      EXPECT_EQ(caught.message.rfind("Не удалось загрузить " + url + " после 2 попыток: ", 0), 0u) << caught.message;
    }
    if (row.to_file && (row.expected == Outcome::status_error || row.expected == Outcome::transfer_error)) {
      EXPECT_FALSE(fs::exists(dest));
    }
  }
}

TEST_F(Http, StatusErrorNamesCodeAndReasonAndDeletesAnEarlierFile) {
  server.set_fault("/missing.sig", Fault::answer(404));
  write_file(out / "dest", "left from before");
  try {
    download_file(server.url("missing.sig"), out / "dest", {}, 1s);
    FAIL() << "no error";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_STREQ(e.what(), "Сервер ответил ошибкой 404 (HTTP Error 404: Not Found)");
    EXPECT_EQ(e.proxy_host(), "");
  }
  EXPECT_FALSE(fs::exists(out / "dest"));
}

TEST_F(Http, RefusedConnectionIsTriedTwiceAndKeepsTheLastFailureAsCause) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing_support::refused_port()) + "/versions";
  try {
    request_bytes(url, 1s);
    FAIL() << "no error";
  } catch (const TransferError& e) {
    std::string message = e.what();
    ASSERT_TRUE(e.cause());
    std::string cause;
    try {
      std::rethrow_exception(e.cause());
    } catch (const std::exception& inner) {
      cause = inner.what();
    }
    EXPECT_EQ(message, "Не удалось загрузить " + url + " после 2 попыток: " + cause);
    EXPECT_NE(cause.find("onnect"), std::string::npos) << cause;
    EXPECT_EQ(cause.rfind("не удаётся подключиться к серверу (Failed to connect to 127.0.0.1 port ", 0), 0u) << cause;
  }
}

TEST_F(Http, ResetMidBodyRestartsFromTheFirstByte) {
  const std::string content = pattern(3 * MiB);
  write_file(root / "patch.zip", content);
  Fault reset_once;
  reset_once.reset_after = 1536 * 1024;
  reset_once.times = 1;
  server.set_fault("/patch.zip", reset_once);
  Progress progress;
  download_file(server.url("patch.zip"), out / "stage" / "patch.zip", progress.callback(), 1s);
  EXPECT_EQ(read_file(out / "stage" / "patch.zip"), content);
  // The first attempt wrote one chunk before the reset; the second counts
  // again from zero.
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(progress.calls, (std::vector<P>{{MiB, 3 * MiB}, {MiB, 3 * MiB}, {2 * MiB, 3 * MiB}, {3 * MiB, 3 * MiB}}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) EXPECT_FALSE(r.headers.contains("Range"));
}

TEST_F(Http, ProgressReportsTotalOrZeroWithoutContentLength) {
  const std::string content = pattern(2 * MiB + 5);
  write_file(root / "a.bin", content);
  write_file(root / "b.bin", content);
  Fault no_length;
  no_length.no_content_length = true;
  server.set_fault("/b.bin", no_length);
  using P = std::pair<std::uint64_t, std::uint64_t>;
  struct Row {
    const char* name;
    const char* file;
    std::vector<P> expected;
  };
  const std::uint64_t size = content.size();
  const Row rows[] = {
      {"with Content-Length", "a.bin", {{MiB, size}, {2 * MiB, size}, {size, size}}},
      {"without Content-Length", "b.bin", {{MiB, 0}, {2 * MiB, 0}, {size, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Progress progress;
    download_file(server.url(row.file), out / row.file, progress.callback(), 1s);
    EXPECT_EQ(read_file(out / row.file), content);
    EXPECT_EQ(progress.calls, row.expected);
  }
}

TEST_F(Http, EmptyBodyGivesAnEmptyFileAndNoProgressCall) {
  write_file(root / "empty", "");
  write_file(out / "empty", "old content");
  Progress progress;
  download_file(server.url("empty"), out / "empty", progress.callback(), 1s);
  EXPECT_TRUE(fs::exists(out / "empty"));
  EXPECT_EQ(fs::file_size(out / "empty"), 0u);
  EXPECT_TRUE(progress.calls.empty());
  EXPECT_EQ(request_bytes(server.url("empty"), 1s), "");
}

TEST_F(Http, TheTimeOutBoundsEachWaitNotTheWholeTransfer) {
  // About 1.6 s in all with a piece every 0.4 s: longer than the 1 s
  // time-out, but no single wait is.
  const std::string content = pattern(200 * 1024);
  write_file(root / "slow.bin", content);
  Fault drip;
  drip.drip_bytes = 50 * 1024;
  drip.drip_interval = 0.4;
  server.set_fault("/slow.bin", drip);
  download_file(server.url("slow.bin"), out / "slow.bin", {}, 1s);
  EXPECT_EQ(read_file(out / "slow.bin"), content);
  EXPECT_EQ(server.count("/slow.bin"), 1u);

  // The headers in pieces of 16 bytes every 0.3 s: a header line takes up
  // to 4 s to come whole, but bytes keep coming, so the wait is never idle.
  Fault trickle;
  trickle.drip_headers = true;
  trickle.drip_bytes = 16;
  trickle.drip_interval = 0.3;
  server.set_fault("/slow.bin", trickle);
  download_file(server.url("slow.bin"), out / "trickled.bin", {}, 1s);
  EXPECT_EQ(read_file(out / "trickled.bin"), content);
  EXPECT_EQ(server.count("/slow.bin"), 2u);
}

// A small resource read into memory is bounded by size and, whatever the
// server's pace, by a deadline over the whole operation.
TEST_F(Http, ASmallResourceIsBoundedBySizeAndByADeadline) {
  write_file(root / "big", pattern(3 * MiB));
  Caught big = run([&] { request_bytes(server.url("big"), 1s); });
  EXPECT_EQ(big.outcome, Outcome::other);
  EXPECT_EQ(big.message, "Ответ сервера на " + server.url("big") + " длиннее 1048576 байт");
  EXPECT_EQ(server.count("/big"), 1u);
  try {
    request_bytes(server.url("big"), 1s, {.max_bytes = 100});
    FAIL() << "no error";
  } catch (const ResponseTooLargeError& e) {
    EXPECT_EQ(std::string(e.what()), "Ответ сервера на " + server.url("big") + " длиннее 100 байт");
  }
  write_file(root / "exact", pattern(100));
  EXPECT_EQ(request_bytes(server.url("exact"), 1s, {.max_bytes = 100}), pattern(100));

  // One byte every 0.3 s and no length: no single wait reaches the 1 s
  // time-out, so only the deadline (1 s per attempt here) ends it.
  write_file(root / "drip", pattern(1000));
  Fault drip;
  drip.no_content_length = true;
  drip.drip_bytes = 1;
  drip.drip_interval = 0.3;
  server.set_fault("/drip", drip);
  const auto start = std::chrono::steady_clock::now();
  Caught dripped = run([&] { request_bytes(server.url("drip"), 1s, {.deadline = 2s}); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(dripped.outcome, Outcome::transfer_error);
  EXPECT_NE(dripped.message.find("Operation timed out"), std::string::npos) << dripped.message;
  EXPECT_EQ(server.count("/drip"), 2u);
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4s);
}

TEST_F(Http, RequestBytesStopsAtTheCancelEvenWhileWaiting) {
  write_file(root / "versions", "1.0\n");
  Fault stall;
  stall.stall_after = -1;
  server.set_fault("/versions", stall);
  CancelEvent cancel;
  std::thread closer([&] {
    server.wait_for_requests("/versions", 1);
    cancel.set();
  });
  const auto start = std::chrono::steady_clock::now();
  Caught caught = run([&] { request_bytes(server.url("versions"), 30s, {}, &cancel); });
  closer.join();
  EXPECT_EQ(caught.outcome, Outcome::other);
  EXPECT_EQ(caught.message, "Скачивание отменено");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(server.count("/versions"), 1u);
}

TEST_F(Http, CancelAlreadySetSendsTheRequestThenLeavesAnEmptyFile) {
  write_file(root / "patch.zip", pattern(3 * MiB));
  CancelEvent cancel;
  cancel.set();
  Progress progress;
  try {
    download_file(server.url("patch.zip"), out / "patch.zip", progress.callback(), 1s, &cancel);
    FAIL() << "no error";
  } catch (const DownloadCancelled& e) {
    EXPECT_STREQ(e.what(), "Скачивание отменено");
  }
  EXPECT_TRUE(server.wait_for_requests("/patch.zip", 1));
  EXPECT_EQ(server.count("/patch.zip"), 1u);
  ASSERT_TRUE(fs::exists(out / "patch.zip"));
  EXPECT_EQ(fs::file_size(out / "patch.zip"), 0u);
  EXPECT_TRUE(progress.calls.empty());
}

TEST_F(Http, CancelDuringAStallEndsTheDownloadAsCancelled) {
  write_file(root / "patch.zip", pattern(MiB));
  Fault stall;
  stall.stall_after = 100 * 1024;
  server.set_fault("/patch.zip", stall);
  CancelEvent cancel;
  std::thread closer([&] {
    server.wait_for_requests("/patch.zip", 1);
    cancel.set();
  });
  // With a 30 s time-out, only the cancel can end this wait early; a
  // time-out would also show as a TransferError, not a cancel.
  Caught caught = run([&] { download_file(server.url("patch.zip"), out / "patch.zip", {}, 30s, &cancel); });
  closer.join();
  EXPECT_EQ(caught.outcome, Outcome::other);
  EXPECT_EQ(caught.message, "Скачивание отменено");
  EXPECT_EQ(server.count("/patch.zip"), 1u);
  EXPECT_TRUE(fs::exists(out / "patch.zip"));
}

TEST_F(Http, ErrorsOfTheProgressCallbackPassUnchangedAndUnretried) {
  write_file(root / "patch.zip", pattern(3 * MiB));
  // UpdateCancelled does not derive from std::exception.
  bool cancelled = false;
  try {
    download_file(
        server.url("patch.zip"), out / "a.zip", [](std::uint64_t, std::uint64_t) { throw UpdateCancelled{}; }, 1s);
  } catch (const UpdateCancelled&) {
    cancelled = true;
  }
  EXPECT_TRUE(cancelled);
  // What was written stays: the first chunk.
  ASSERT_TRUE(fs::exists(out / "a.zip"));
  EXPECT_EQ(fs::file_size(out / "a.zip"), MiB);

  Caught caught = run([&] {
    download_file(
        server.url("patch.zip"), out / "b.zip",
        [](std::uint64_t done, std::uint64_t) {
          if (done >= 2 * MiB) throw std::logic_error("progress failed");
        },
        1s);
  });
  EXPECT_EQ(caught.outcome, Outcome::other);
  EXPECT_EQ(caught.message, "progress failed");
  EXPECT_EQ(server.count("/patch.zip"), 2u);  // one per download
}

TEST_F(Http, RequestCarriesTheUserAgentAndAsksForNoCompression) {
  write_file(root / "versions", "1.0\n");
  EXPECT_EQ(request_bytes(server.url("versions"), 1s), "1.0\n");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["User-Agent"], "VelmoraUpdater/3.0");
  EXPECT_FALSE(seen[0].headers.contains("Accept-Encoding"));
}

TEST_F(Http, RedirectsAreFollowedWithinHttpOnly) {
  write_file(root / "new" / "versions", "1.1\n");
  server.set_fault("/versions", Fault::redirect_to(server.url("new/versions")));
  EXPECT_EQ(request_bytes(server.url("versions"), 1s), "1.1\n");
  EXPECT_EQ(server.count("/versions"), 1u);
  EXPECT_EQ(server.count("/new/versions"), 1u);

  // A server that sends the client to a local file gets a refusal, once.
  server.set_fault("/elsewhere", Fault::redirect_to("file:///etc/hostname"));
  const Caught caught = run([&] { request_bytes(server.url("elsewhere"), 1s); });
  EXPECT_EQ(caught.outcome, Outcome::other) << caught.message;
  EXPECT_EQ(server.count("/elsewhere"), 1u);
}

TEST_F(Http, UnusableUrlsFailAtOnceWithoutRetry) {
  struct Row {
    const char* name;
    std::string url;
  };
  const Row rows[] = {
      {"not a URL", "http://"},
      {"a scheme other than HTTP", "file:///etc/hostname"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run([&] { request_bytes(row.url, 1s); }).outcome, Outcome::other);
  }
}

TEST_F(Http, ADestinationThatCannotBeOpenedIsATransferFailure) {
  write_file(root / "patch.zip", "data");
  fs::create_directories(out / "patch.zip");  // a folder stands where the file should go
  Caught caught = run([&] { download_file(server.url("patch.zip"), out / "patch.zip", {}, 1s); });
  EXPECT_EQ(caught.outcome, Outcome::transfer_error) << caught.message;
  EXPECT_EQ(server.count("/patch.zip"), 2u);
  EXPECT_TRUE(fs::is_directory(out / "patch.zip"));  // never deleted
}

TEST(HttpTls, HttpsWithTheTestCaWorksAndAnUnknownCaIsATransferFailure) {
  TempDir root;
  TempDir out;
  write_file(root / "versions", "1.0\n1.1\n");
  struct Row {
    const char* name;
    Tls tls;
    const char* host;
    Outcome expected;
  };
  const Row rows[] = {
      {"trusted, by address", Tls::trusted, "127.0.0.1", Outcome::ok},
      {"trusted, by name", Tls::trusted, "localhost", Outcome::ok},
      {"signed by another CA", Tls::untrusted, "127.0.0.1", Outcome::transfer_error},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BuildsServer server(root.path(), row.tls);
    ScopedEnv trust("SSL_CERT_FILE", server.ca_file().string());
    const std::string url = "https://" + std::string(row.host) + ":" + std::to_string(server.port()) + "/versions";
    std::string body;
    Caught caught = run([&] {
      body = request_bytes(url, 1s);
      download_file(url, out / "versions", {}, 1s);
    });
    EXPECT_EQ(name(caught.outcome), std::string(name(row.expected))) << caught.message;
    if (row.expected == Outcome::ok) {
      EXPECT_EQ(body, "1.0\n1.1\n");
      EXPECT_EQ(read_file(out / "versions"), "1.0\n1.1\n");
    } else {
      // Both attempts reached the server and failed in the handshake.
      EXPECT_TRUE(server.wait_for_tls_errors(2));
      EXPECT_EQ(server.count("/versions"), 0u);
      EXPECT_EQ(server.tls_errors(), 2u);
    }
  }
}

TEST(HttpThreads, ParallelTransfersInitialiseOnceAndDoNotInterfere) {
  TempDir root;
  TempDir out;
  BuildsServer server(root.path());
  const std::string content = pattern(MiB + 17);
  write_file(root / "patch.zip", content);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      fs::path dest = out / ("t" + std::to_string(i));
      download_file(server.url("patch.zip"), dest, {}, 5s);
      if (read_file(dest) == content) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
}

TEST(HttpProxy, NamedByTheEnvironmentCarriesTheRequest) {
  // The builds server answers absolute-form requests, so it can stand in
  // for a proxy: a host that does not resolve is reached through it.
  TempDir dir;
  write_file(dir / "root" / "versions", "1.0\n");
  BuildsServer proxy(dir / "root");
  ScopedEnv http_proxy("http_proxy", proxy.base_url());
  EXPECT_EQ(request_bytes("http://updates.invalid/versions", 2s), "1.0\n");
  EXPECT_EQ(proxy.count("/versions"), 1u);
}

// Every shape of login a URL can carry, alone or quoted in a libcurl message,
// leaves no trace of the user or the password.
TEST(RedactCredentials, RemovesTheLoginFromEveryUrlShape) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"no login: unchanged", "https://builds.example/velmora/versions", "https://builds.example/velmora/versions"},
      {"no URL at all: unchanged", "Failed to connect to 127.0.0.1 port 3199 after 0 ms: Couldn't connect to server",
       "Failed to connect to 127.0.0.1 port 3199 after 0 ms: Couldn't connect to server"},
      {"user only", "http://velmora@127.0.0.1:3129", "http://127.0.0.1:3129/"},
      {"user and password", "http://velmora:Sekr3t@127.0.0.1:3129", "http://127.0.0.1:3129/"},
      {"empty password", "http://velmora:@127.0.0.1:3129", "http://127.0.0.1:3129/"},
      {"password with an unescaped @", "http://velmora:Sekr@t-Pw0rd@127.0.0.1:3129", "http://127.0.0.1:3129"},
      {"percent-encoded user and password", "http://corp%5Cvelmora:Sekr%40t%3A1@proxy.corp:8080/",
       "http://proxy.corp:8080/"},
      {"IPv6 host", "http://velmora:Sekr3t@[::1]:3129", "http://[::1]:3129/"},
      {"IPv6 host, password with an unescaped @", "http://velmora:Sekr@t@[::1]:3129", "http://[::1]:3129"},
      {"no scheme", "velmora:Sekr3t@127.0.0.1:3129", "127.0.0.1:3129"},
      {"no scheme, password with an unescaped @", "velmora:Sekr@t-Pw0rd@127.0.0.1:3129", "127.0.0.1:3129"},
      {"https proxy", "https://velmora:Sekr3t@proxy.example:8443", "https://proxy.example:8443/"},
      {"socks proxy", "socks5h://velmora:Sekr3t@127.0.0.1:1080", "socks5h://127.0.0.1:1080/"},
      {"path and query keep their @", "https://velmora:Sekr3t@builds.example/a@b?to=c@d",
       "https://builds.example/a@b?to=c@d"},
      {"libcurl's message on a proxy it cannot read",
       "Unsupported proxy syntax in 'http://velmora:Sekr@t-Pw0rd@127.0.0.1:3129'",
       "Unsupported proxy syntax in 'http://127.0.0.1:3129'"},
      {"libcurl's message quoting a password with blanks",
       "Unsupported proxy syntax in 'http://velmora:Sekr3t and Pw0rd@127.0.0.1:3129'.",
       "Unsupported proxy syntax in 'http://127.0.0.1:3129'."},
      {"a quoted text without a URL: unchanged", "Couldn't use 'a b' or \"c d\" here",
       "Couldn't use 'a b' or \"c d\" here"},
      {"libcurl's message on a proxy scheme it does not know",
       "Unsupported proxy scheme for 'ftp://velmora:Sekr3t@127.0.0.1:3129'",
       "Unsupported proxy scheme for 'ftp://127.0.0.1:3129/'"},
      {"a message quoting two URLs",
       "from \"http://velmora:Sekr3t@a.example/x\" to <https://velmora:Sekr@t@[::1]:8443/y>, twice",
       "from \"http://a.example/x\" to <https://[::1]:8443/y>, twice"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string redacted = redact_credentials(row.text);
    EXPECT_EQ(redacted, row.expected);
    for (const char* secret : {"velmora:", "velmora@", "Sekr", "Pw0rd", "%40t"}) {
      EXPECT_EQ(redacted.find(secret), std::string::npos) << secret;
    }
  }
}

// A proxy setting libcurl cannot read is the player's to mend: one attempt,
// and a Russian message that names the variable but not the password.
TEST(HttpProxy, ASettingLibcurlRejectsFailsOnceNamingTheVariableNotThePassword) {
  TempDir dir;
  write_file(dir / "root" / "versions", "1.0\n");
  BuildsServer proxy(dir / "root");
  const std::string port = std::to_string(proxy.port());
  struct Row {
    const char* variable;
    std::string url;
    std::string value;
    std::string libcurl_text;
  };
  const Row rows[] = {
      {"http_proxy", "http://updates.invalid/versions", "http://velmora:Sekr@t-Pw0rd@127.0.0.1:" + port,
       "Unsupported proxy syntax in 'http://127.0.0.1:" + port + "'"},
      {"https_proxy", "https://updates.invalid/versions", "http://velmora:Sekr@t-Pw0rd@127.0.0.1:" + port,
       "Unsupported proxy syntax in 'http://127.0.0.1:" + port + "'"},
      {"all_proxy", "https://updates.invalid/versions", "velmora:Sekr@t-Pw0rd@[::1]:" + port,
       "Unsupported proxy syntax in '[::1]:" + port + "'"},
      {"ALL_PROXY", "http://updates.invalid/versions", "http://velmora:Sekr3t Pw0rd@127.0.0.1:" + port,
       "Unsupported proxy syntax in 'http://127.0.0.1:" + port + "'"},
      {"HTTPS_PROXY", "https://updates.invalid/versions", "ftp://velmora:Sekr3t-Pw0rd@127.0.0.1:" + port,
       "Unsupported proxy scheme for 'ftp://127.0.0.1:" + port + "/'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.variable);
    ScopedEnv variable(row.variable, row.value);
    for (bool to_file : {false, true}) {
      SCOPED_TRACE(to_file ? "to file" : "to memory");
      std::string text;
      bool setting_error = false;
      try {
        if (to_file) {
          download_file(row.url, dir / "out" / "versions", {}, 1s);
        } else {
          request_bytes(row.url, 1s);
        }
      } catch (const ProxySettingError& e) {
        setting_error = true;
        text = e.what();
      } catch (const std::exception& e) {
        text = e.what();
      }
      EXPECT_TRUE(setting_error) << text;
      // Windows has one variable whatever the letter case; it is named in lower case.
      std::string named = row.variable;
      if (platform::current_os() == platform::Os::windows) {
        std::transform(named.begin(), named.end(), named.begin(), [](unsigned char c) { return std::tolower(c); });
      }
      EXPECT_EQ(text, "Не удалось загрузить " + row.url + ": адрес прокси-сервера в переменной окружения " + named +
                          " записан с ошибкой, и его нельзя использовать; знаки «@», «:» и «/» в имени "
                          "пользователя и пароле записывают как %40, %3A и %2F (" +
                          row.libcurl_text + ")");
      for (const char* secret : {"velmora:", "Sekr", "Pw0rd"}) EXPECT_EQ(text.find(secret), std::string::npos);
    }
  }
  EXPECT_TRUE(proxy.requests().empty());
}

// A proxy that wants a login refuses a missing or wrong one the same way
// over http (its answer in the server's place) and over https (its answer to
// CONNECT): a status error from the proxy, naming it, after one request. So
// is any other refusal of CONNECT.
TEST(HttpProxy, AMissingOrWrongLoginIsOneProxyStatusErrorOverHttpAndHttps) {
  TempDir dir;
  write_file(dir / "root" / "versions", "1.0\n");
  BuildsServer proxy(dir / "root", Tls::none, "velmora:Sekr3t-Pw0rd");
  BuildsServer origin(dir / "root", Tls::trusted);
  ScopedEnv trust("SSL_CERT_FILE", origin.ca_file().string());
  const std::string host = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string tunnel = "127.0.0.1:" + std::to_string(origin.port());
  const std::string nowhere = "127.0.0.1:" + std::to_string(testing_support::refused_port());
  // A tunnel back to the proxy itself, which it forbids.
  const std::string forbidden = host;
  proxy.set_fault(forbidden, Fault::answer(403));
  const std::string wants_login =
      " требует имя пользователя и пароль или не принял их (HTTP Error 407: Proxy "
      "Authentication Required)";
  struct Row {
    const char* name;
    bool https;
    const char* login;
    std::string target;  // for https: where the tunnel leads
    Outcome expected;
    int status;
    std::string after_host;  // the message after "Прокси-сервер {host}"
  };
  const Row rows[] = {
      {"http, no login", false, "", "", Outcome::status_error, 407, wants_login},
      {"http, wrong password", false, "velmora:wr0ng-Pw0rd@", "", Outcome::status_error, 407, wants_login},
      {"http, right password", false, "velmora:Sekr3t-Pw0rd@", "", Outcome::ok, 0, ""},
      {"https, no login", true, "", tunnel, Outcome::status_error, 407, wants_login},
      {"https, wrong password", true, "velmora:wr0ng-Pw0rd@", tunnel, Outcome::status_error, 407, wants_login},
      {"https, right password", true, "velmora:Sekr3t-Pw0rd@", tunnel, Outcome::ok, 0, ""},
      {"https, the proxy cannot reach the server", true, "velmora:Sekr3t-Pw0rd@", nowhere, Outcome::status_error, 502,
       " ответил ошибкой 502 (HTTP Error 502: Bad Gateway)"},
      {"https, the proxy forbids the address", true, "velmora:Sekr3t-Pw0rd@", forbidden, Outcome::status_error, 403,
       " отказал в доступе (HTTP Error 403: Forbidden)"},
  };
  std::size_t proxy_requests = 0, origin_requests = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv variable(row.https ? "https_proxy" : "http_proxy", "http://" + std::string(row.login) + host);
    const std::string url = row.https ? "https://" + row.target + "/versions" : "http://updates.invalid/versions";
    const std::string seen_path = row.https ? row.target : "/versions";
    const std::size_t seen_before = proxy.count(seen_path);
    std::string body;
    int status = 0;
    std::string from;
    Caught caught = run([&] {
      try {
        body = request_bytes(url, 2s);
      } catch (const HttpStatusError& e) {
        status = e.status();
        from = e.proxy_host();
        throw;
      }
    });
    EXPECT_EQ(name(caught.outcome), std::string(name(row.expected))) << caught.message;
    ++proxy_requests;
    EXPECT_EQ(proxy.requests().size(), proxy_requests);
    EXPECT_EQ(proxy.count(seen_path), seen_before + 1);
    if (row.expected == Outcome::ok) {
      EXPECT_EQ(body, "1.0\n");
      if (row.https) {
        EXPECT_EQ(origin.count("/versions"), ++origin_requests);
      }
    } else {
      EXPECT_EQ(status, row.status);
      EXPECT_EQ(from, host);
      EXPECT_EQ(caught.message, "Прокси-сервер " + host + row.after_host);
      for (const char* secret : {"velmora:", "Pw0rd"}) EXPECT_EQ(caught.message.find(secret), std::string::npos);
    }
  }
}

// The common network failures start with a Russian reason; libcurl's text
// follows in parentheses.
TEST(HttpReasons, CommonTransferFailuresStartWithARussianReason) {
  TempDir dir;
  write_file(dir / "root" / "versions", "1.0\n");
  BuildsServer plain(dir / "root");
  BuildsServer untrusted(dir / "root", Tls::untrusted);
  Fault stall;
  stall.stall_after = -1;
  plain.set_fault("/stalled", stall);
  const std::string refused = std::to_string(testing_support::refused_port());
  struct Row {
    const char* name;
    std::string url;
    const char* proxy;  // http_proxy, if any
    std::string reason;
    const char* technical_start;
  };
  const Row rows[] = {
      {"cannot connect", "http://127.0.0.1:" + refused + "/versions", "", "не удаётся подключиться к серверу",
       "Failed to connect to 127.0.0.1 port "},
      {"the name cannot be resolved", "http://updates.invalid/versions", "", "не удаётся найти сервер по его имени",
       "Could not resolve host: updates.invalid"},
      {"timed out", plain.url("stalled"), "", "сервер слишком долго не отвечает",
       "Operation timed out: nothing received for 1000 ms"},
      {"the certificate is not trusted", untrusted.url("versions"), "", "сертификат сервера не заслуживает доверия",
       "SSL certificate problem"},
      {"the proxy refuses the connection", "http://updates.invalid/versions", "refused",
       "не удаётся подключиться к прокси-серверу 127.0.0.1:" + refused, "Failed to connect to 127.0.0.1 port "},
      {"the proxy's name cannot be resolved", "http://updates.invalid/versions", "proxy.invalid",
       "не удаётся найти прокси-сервер proxy.invalid:3128 по его имени", "Could not resolve proxy: proxy.invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<ScopedEnv> proxy;
    if (std::string(row.proxy) == "refused") proxy.emplace("http_proxy", "http://velmora:Sekr3t@127.0.0.1:" + refused);
    if (std::string(row.proxy) == "proxy.invalid")
      proxy.emplace("http_proxy", "http://velmora:Sekr3t@proxy.invalid:3128");
    // The test CA, which did not sign the untrusted server's certificate.
    ScopedEnv trust("SSL_CERT_FILE", untrusted.ca_file().string());
    Caught caught = run([&] { request_bytes(row.url, 1s); });
    EXPECT_EQ(name(caught.outcome), std::string("TransferError")) << caught.message;
    const std::string frame = "Не удалось загрузить " + row.url + " после 2 попыток: ";
    const std::string start = frame + row.reason + " (" + row.technical_start;
    EXPECT_EQ(caught.message.rfind(start, 0), 0u) << caught.message;
    EXPECT_TRUE(caught.message.ends_with(")")) << caught.message;
    for (const char* secret : {"velmora:", "Sekr3t"}) EXPECT_EQ(caught.message.find(secret), std::string::npos);
  }
}
