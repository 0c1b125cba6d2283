// Signed content from a real loopback server, signed with the test key.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <functional>
#include <string>

#include "support/builds_server.h"
#include "support/signed_tree.h"
#include "support/temp_dir.h"
#include "update_guard/guard.h"
#include "update_protocol/signed_content.h"

using namespace update_protocol;
using namespace std::chrono_literals;
using testing_support::BuildsServer;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::test_signature;
using testing_support::write_file;
using testing_support::write_signed;
namespace fs = std::filesystem;

namespace {

// The outcome of one action as plain strings, so that a table row can be compared with it. With no
// exception, type is "ok" and message is empty.
struct Caught {
  std::string type;
  std::string message;
};

// Handlers are tried from top to bottom, so std::exception has to stay last or it would take the
// named types too. What reaches it is reported as "other", which is how the tables below name list
// parsing errors.
Caught run(const std::function<void()>& action) {
  try {
    action();
    return {"ok", ""};
  } catch (const SignatureError& e) {
    return {"SignatureError", e.what()};
  } catch (const HttpStatusError& e) {
    return {"HttpStatusError", e.what()};
  } catch (const TransferError& e) {
    return {"TransferError", e.what()};
  } catch (const std::exception& e) {
    return {"other", e.what()};
  }
}

// 300004 bytes: a four-byte zip header mark and a counter that restarts every 253 bytes. The
// result is the same at each call, so a test can sign it, serve it and compare the download with
// it.
std::string archive_bytes() {
  std::string s = "PK\x03\x04";
  for (int i = 0; i < 300000; ++i) s += static_cast<char>(i % 253);
  return s;
}

// Member order matters: server is built from root.path(), so root comes first, and server, being
// last, is destroyed before the folder it serves. Tests add files to root while the server is
// already running.
class Signed : public ::testing::Test {
 protected:
  Signed() : server(root.path()) {}
  TempDir root;
  TempDir out;
  BuildsServer server;
};

}  // namespace

TEST(SignedDigest, DomainContextAndContentDigest) {
  // Known answer: SHA-256("velmora-release-1|versions|" || SHA-256("1.0\n")).
  EXPECT_EQ(to_hex(signed_digest("versions", sha256_bytes("1.0\n"))),
            "3107ab88cc3e07b2726246525e8e28cf2f74d4de3ab67e465e648bfa7f5b3307");
  // "velmora-release-1" is 17 characters, so the count fails if a terminating zero ever becomes
  // part of the signed prefix.
  EXPECT_EQ(detail::SIGN_DOMAIN.size(), 17u);
  // Equal content under two contexts gives two digests, so a signature made for one version's
  // archive does not fit another's.
  EXPECT_NE(signed_digest("1.0/patch.zip", sha256_bytes("x")), signed_digest("1.1/patch.zip", sha256_bytes("x")));
}

TEST(SignedDigest, IntegrityErrorBecomesSignatureErrorWithItsCause) {
  std::string signature = test_signature("content", "versions");
  // The signature must pass once before the rejection below means anything: it shows that
  // test_signature and signed_digest agree on context and content.
  EXPECT_NO_THROW(detail::verify_digest(signed_digest("versions", sha256_bytes("content")), signature));
  try {
    detail::verify_digest(signed_digest("versions", sha256_bytes("other content")), signature);
    FAIL() << "no error";
  } catch (const SignatureError& e) {
    EXPECT_STREQ(e.what(), "guard: signature rejected");
    // Stops the test here on a null cause, because std::rethrow_exception must not be given one.
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(std::rethrow_exception(e.cause()), update_guard::IntegrityError);
  }
  EXPECT_TRUE(selftest());
}

TEST_F(Signed, SignatureFileMustBeExactly64Bytes) {
  const std::string good = test_signature("data", "versions");
  struct Row {
    const char* name;
    std::string body;
    const char* type;
  };
  // The sizes lie on both sides of the limit: 63 and 65 bytes fail, as do 66 with CR LF and the
  // 128 digits of the hexadecimal form. No trimming or decoding makes a wrong size acceptable.
  const Row rows[] = {
      {"64 bytes", good, "ok"},
      {"with a line end", good + "\n", "SignatureError"},
      {"with CR LF", good + "\r\n", "SignatureError"},
      {"63 bytes", good.substr(0, 63), "SignatureError"},
      {"hexadecimal text", update_protocol::to_hex(reinterpret_cast<const std::uint8_t*>(good.data()), 64),
       "SignatureError"},
      {"empty", "", "SignatureError"},
      {"65 bytes", good + "x", "SignatureError"},
      {"a long answer, read only up to its 65th byte", std::string(32 * 1024 * 1024, 'x'), "SignatureError"},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string name = "f" + std::to_string(i++);
    // Only the .sig file exists, with no content file beside it, since fetch_signature is given
    // the content's URL and asks for the signature alone.
    write_file(root / (name + ".sig"), row.body);
    std::string got;
    Caught caught = run([&] { got = fetch_signature(server.url(name), 1s); });
    EXPECT_EQ(caught.type, row.type) << caught.message;
    // got is assigned only when the fetch returns, so it is compared in this case alone.
    if (caught.type == "ok") {
      EXPECT_EQ(got, good);
    }
    if (caught.type == "SignatureError") {
      EXPECT_EQ(caught.message, "Некорректный размер подписи");
    }
  }
  // A missing signature stays an HTTP error and is not reported as one of wrong size.
  EXPECT_EQ(run([&] { fetch_signature(server.url("absent"), 1s); }).type, "HttpStatusError");
}

TEST_F(Signed, VersionsListVerifiesOverItsBytesAsReceived) {
  // The first three bytes are a UTF-8 byte order mark. They are part of what is signed, although
  // the returned text below no longer has them; checking the signature over the stripped text
  // would reject this file.
  const std::string with_bom = "\xEF\xBB\xBF# releases\n1.0\n1.2\n";
  write_signed(root.path(), "versions", with_bom, "versions");
  // Another URL, same context: the list is always signed as "versions".
  write_signed(root.path(), "mirror/list.txt", "1.0\n2.0\n", "versions");
  // The comment line is kept here, while fetch_versions below drops it and returns the version
  // numbers only.
  EXPECT_EQ(request_signed_text(server.url("versions"), "versions", 1s), "# releases\n1.0\n1.2\n");
  EXPECT_EQ(fetch_versions(server.url("versions"), 1s), (std::vector<std::string>{"1.0", "1.2"}));
  EXPECT_EQ(fetch_versions(server.url("mirror/list.txt"), 1s), (std::vector<std::string>{"1.0", "2.0"}));
  // Content first, then its signature.
  auto seen = server.requests();
  // Guards the two index accesses. Entries 0 and 1 belong to the request_signed_text call, the
  // first one made.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/versions");
  EXPECT_EQ(seen[1].path, "/versions.sig");
}

TEST_F(Signed, VersionsListFailures) {
  struct Row {
    const char* name;
    std::string content;
    std::string signature;  // "-" for no signature file
    const char* type;
    const char* message;  // "" to skip the text check
  };
  const std::string list = "1.0\n1.1\n";
  // The first three rows fail on the signature. The last two carry a valid one, so their "other"
  // type shows that the signature was accepted and the text itself refused: bytes C0 AF are not
  // valid UTF-8, and 1.1 stands before 1.0.
  const Row rows[] = {
      {"list altered after signing", "1.0\n1.9\n", test_signature(list, "versions"), "SignatureError",
       "guard: signature rejected"},
      {"signed for another context", list, test_signature(list, "1.1/patch.zip"), "SignatureError",
       "guard: signature rejected"},
      {"signature missing", list, "-", "HttpStatusError", "Сервер ответил ошибкой 404 (HTTP Error 404: Not Found)"},
      {"signed but not UTF-8", "1.0\n\xC0\xAF\n", test_signature("1.0\n\xC0\xAF\n", "versions"), "other", ""},
      {"signed but malformed", "1.1\n1.0\n", test_signature("1.1\n1.0\n", "versions"), "other",
       "Версии в файле versions должны быть отсортированы от старой к новой"},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new name for each row keeps the request count at the end of the loop at exactly 1.
    std::string rel = "v" + std::to_string(i++);
    write_file(root / rel, row.content);
    if (row.signature != "-") write_file(root / (rel + ".sig"), row.signature);
    Caught caught = run([&] { fetch_versions(server.url(rel), 1s); });
    EXPECT_EQ(caught.type, row.type) << caught.message;
    if (*row.message) {
      EXPECT_EQ(caught.message, row.message);
    }
    // The list is fetched first in every case.
    EXPECT_EQ(server.count("/" + rel), 1u);
  }
}

TEST_F(Signed, DownloadSignedKeepsOnlyAVerifiedArchive) {
  const std::string archive = archive_bytes();
  std::string one_byte_off = archive;
  // Flips one bit and keeps the length. Offset 1000 holds counter value 996 % 253 = 237 (0xED),
  // which becomes 0xCD, so only the digest can tell the two archives apart.
  one_byte_off[1000] ^= 0x20;
  struct Row {
    const char* name;
    std::string served;
    std::string signature;  // "-" for none
    const char* type;
    const char* message;
    std::size_t archive_requests;
  };
  const Row rows[] = {
      {"verified", archive, test_signature(archive, "1.2/patch.zip"), "ok", "", 1},
      {"one byte altered", one_byte_off, test_signature(archive, "1.2/patch.zip"), "SignatureError",
       "guard: signature rejected", 1},
      {"signed for another version", archive, test_signature(archive, "1.1/patch.zip"), "SignatureError",
       "guard: signature rejected", 1},
      {"signed as the versions list", archive, test_signature(archive, "versions"), "SignatureError",
       "guard: signature rejected", 1},
      {"signature missing", archive, "-", "HttpStatusError", "Сервер ответил ошибкой 404 (HTTP Error 404: Not Found)",
       0},
      {"signature with a line end", archive, test_signature(archive, "1.2/patch.zip") + "\n", "SignatureError",
       "Некорректный размер подписи", 0},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The r0, r1 ... prefix is part of the URL only. The context passed to download_signed stays
    // "1.2/patch.zip", so the verified row also shows that the signature does not depend on where
    // the archive is hosted.
    const std::string rel = "r" + std::to_string(i++) + "/1.2/patch.zip";
    write_file(root / rel, row.served);
    if (row.signature != "-") write_file(root / (rel + ".sig"), row.signature);
    // i has already been advanced, so row 0 is served from r0 and stored in stage1. The test does
    // not create the stage folder; download_signed has to.
    const fs::path dest = out / ("stage" + std::to_string(i)) / "patch.zip";
    Caught caught = run([&] { download_signed(server.url(rel), dest, "1.2/patch.zip", {}, 1s); });
    EXPECT_EQ(caught.type, row.type) << caught.message;
    if (*row.message) {
      EXPECT_EQ(caught.message, row.message);
    }
    // Holds for failures after the transfer as well: a fully received archive with a rejected
    // signature must be gone from dest.
    EXPECT_EQ(fs::exists(dest), caught.type == "ok");
    if (caught.type == "ok") {
      EXPECT_EQ(read_file(dest), archive);
    }
    // The signature comes first: without a usable one, no archive byte is asked for.
    EXPECT_EQ(server.count("/" + rel + ".sig"), 1u);
    EXPECT_EQ(server.count("/" + rel), row.archive_requests);
  }
}

TEST_F(Signed, CancelledDownloadLeavesThePartialFileToTheCaller) {
  const std::string archive = archive_bytes();
  write_signed(root.path(), "1.2/patch.zip", archive, "1.2/patch.zip");
  testing_support::Fault stall;
  // The archive's reply goes silent after 10 body bytes, so the download is still in progress when
  // the cancel arrives.
  stall.stall_after = 10;
  server.set_fault("/1.2/patch.zip", stall);
  update_protocol::CancelEvent cancel;
  std::thread closer([&] {
    // Cancelling only after the archive request is logged puts the cancel past the signature step.
    // The wait gives up after its default 10 seconds and cancel is set even then, so the download
    // cannot hang on this thread.
    server.wait_for_requests("/1.2/patch.zip", 1);
    cancel.set();
  });
  Caught caught =
      run([&] { download_signed(server.url("1.2/patch.zip"), out / "patch.zip", "1.2/patch.zip", {}, 30s, &cancel); });
  // The thread holds references to server and cancel, so it must end before they go out of scope.
  closer.join();
  EXPECT_EQ(caught.message, "Скачивание отменено");
  // Unlike a rejected signature, a cancel leaves the file in place, and removing it is up to the
  // caller.
  EXPECT_TRUE(fs::exists(out / "patch.zip"));

  // Already set: the signature's transfer stops too (or the archive's, when
  // the signature was quicker); either way it ends as cancelled.
  caught =
      run([&] { download_signed(server.url("1.2/patch.zip"), out / "again.zip", "1.2/patch.zip", {}, 30s, &cancel); });
  EXPECT_EQ(caught.message, "Скачивание отменено");
}

// A closed window must not wait for a stalled signature: the cancel ends it.
TEST_F(Signed, CancelStopsAStalledSignature) {
  const std::string archive = archive_bytes();
  write_signed(root.path(), "1.2/patch.zip", archive, "1.2/patch.zip");
  testing_support::Fault stall;
  // With -1 not even the status line is sent, so the client waits for a reply that has not begun.
  stall.stall_after = -1;
  server.set_fault("/1.2/patch.zip.sig", stall);
  update_protocol::CancelEvent cancel;
  std::thread closer([&] {
    server.wait_for_requests("/1.2/patch.zip.sig", 1);
    cancel.set();
  });
  const auto start = std::chrono::steady_clock::now();
  Caught caught =
      run([&] { download_signed(server.url("1.2/patch.zip"), out / "patch.zip", "1.2/patch.zip", {}, 30s, &cancel); });
  closer.join();
  EXPECT_EQ(caught.message, "Скачивание отменено");
  // The download is given 30s and a stall lasts 30 seconds by default, so ending within 5s means
  // that the cancel, and no timeout, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(server.count("/1.2/patch.zip.sig"), 1u);
  // The signature is requested before the archive, so a cancel at that stage leaves neither an
  // archive request nor a file.
  EXPECT_EQ(server.count("/1.2/patch.zip"), 0u);
  EXPECT_FALSE(fs::exists(out / "patch.zip"));
}
