// velmora-release run as the translation team runs it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "release_signing.h"
#include "support/host_program.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "update_guard/key_file.h"
#include "update_protocol/signed_content.h"

using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

std::string tool() { return VELMORA_RELEASE; }

testing_support::ProgramResult release(std::vector<std::string> args) {
  args.insert(args.begin(), tool());
  return run_program(args);
}

// A key pair made by the tool in `dir`: key.pem and key.pub.
void keygen(const TempDir& dir) {
  auto r = release({"keygen", "--private", (dir / "key.pem").string(), "--public", (dir / "key.pub").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

bool verifies(const fs::path& pub, const fs::path& file, const std::string& context) {
  auto key = update_guard::read_key_file(pub);
  std::string sig = read_file(file.string() + ".sig");
  if (sig.size() != 64) return false;
  auto pkey = update_guard::detail::make_public_key(key.public_key);
  auto digest = update_protocol::signed_digest(context, update_protocol::sha256_file(file));
  return !update_guard::detail::ed25519_verify(
      pkey.get(), digest, {reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size()});
}

}  // namespace

TEST(ReleaseTool, KeygenWritesAPkcs8KeyAndAConsistentKeyFileAndNeverOverwrites) {
  TempDir dir;
  keygen(dir);
  const std::string pem = read_file(dir / "key.pem");
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE" " KEY-----", 0), 0u);
  // Wine keeps no access list of its own for a file; Windows and POSIX do.
  if (!testing_support::under_wine()) EXPECT_TRUE(platform::is_owner_only(dir / "key.pem"));
  // The key file matches the private key, self-test signature included.
  auto key = release_signing::read_private_key(dir / "key.pem");
  auto file = update_guard::read_key_file(dir / "key.pub");
  EXPECT_EQ(file.public_key, release_signing::public_key_of(key.get()));
  EXPECT_EQ(file.selftest_signature, release_signing::key_file_for(key.get()).selftest_signature);

  auto again = release({"keygen", "--private", (dir / "key.pem").string(), "--public", (dir / "other.pub").string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(read_file(dir / "key.pem"), pem);
}

TEST(ReleaseTool, SignWritesSixtyFourBytesBoundToTheContext) {
  TempDir dir;
  keygen(dir);
  write_file(dir / "patch.zip", "archive bytes");
  auto r = release({"sign", "--key", (dir / "key.pem").string(), "--context", "1.2/patch.zip",
                    (dir / "patch.zip").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::file_size(dir / "patch.zip.sig"), 64u);
  EXPECT_TRUE(verifies(dir / "key.pub", dir / "patch.zip", "1.2/patch.zip"));
  EXPECT_FALSE(verifies(dir / "key.pub", dir / "patch.zip", "1.3/patch.zip"));
}

TEST(ReleaseTool, PublishLaysOutASignedTreeThatVerifies) {
  TempDir dir;
  keygen(dir);
  const fs::path releases = dir / "releases";
  write_file(releases / "1.10" / "patch.zip", "ten");
  write_file(releases / "1.9.zip", "nine");
  write_file(releases / "1.2" / "patch.zip", "two");
  write_file(releases / ".DS_Store", "skipped");
  auto r = release({"publish", "--key", (dir / "key.pem").string(), releases.string(), (dir / "builds").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Oldest first by value, not by name.
  EXPECT_EQ(read_file(dir / "builds" / "versions"), "1.2\n1.9\n1.10\n");
  EXPECT_EQ(read_file(dir / "builds" / "1.9" / "patch.zip"), "nine");
  EXPECT_TRUE(verifies(dir / "key.pub", dir / "builds" / "versions", "versions"));
  EXPECT_TRUE(verifies(dir / "key.pub", dir / "builds" / "1.10" / "patch.zip", "1.10/patch.zip"));

  auto ok = release({"verify", "--public", (dir / "key.pub").string(), (dir / "builds").string()});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "ok versions\nok 1.2/patch.zip\nok 1.9/patch.zip\nok 1.10/patch.zip\n");

  // Another key, and then one altered byte, fail the check.
  TempDir other;
  keygen(other);
  auto wrong_key = release({"verify", "--public", (other / "key.pub").string(), (dir / "builds").string()});
  EXPECT_EQ(wrong_key.exit_code, 1);
  write_file(dir / "builds" / "1.9" / "patch.zip", "Nine");
  auto altered = release({"verify", "--public", (dir / "key.pub").string(), (dir / "builds").string()});
  EXPECT_EQ(altered.exit_code, 1);
  EXPECT_NE(altered.err.find("1.9/patch.zip"), std::string::npos) << altered.err;
}

TEST(ReleaseTool, PublishRefusesAmbiguousReleaseFolders) {
  TempDir dir;
  keygen(dir);
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* complaint;
  };
  const Row rows[] = {
      {"ignored version", {{"1.0.zip", "a"}, {"4.5.0.zip", "b"}}, "4.5.0"},
      {"not a version", {{"v1.1.zip", "a"}}, "v1.1"},
      {"same version twice", {{"1.1.zip", "a"}, {"1.1/patch.zip", "b"}}, "twice"},
      {"same value twice", {{"1.1.zip", "a"}, {"1.01.zip", "b"}}, "same value"},
      {"folder without patch.zip", {{"1.1/readme.txt", "a"}}, "patch.zip"},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path releases = dir / ("releases" + std::to_string(i++));
    for (const auto& [rel, content] : row.files) write_file(releases / rel, content);
    const fs::path builds = dir / ("builds" + std::to_string(i));
    auto r = release({"publish", "--key", (dir / "key.pem").string(), releases.string(), builds.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(row.complaint), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(builds / "versions"));
  }
  // A builds folder that is not empty is left alone.
  write_file(dir / "used" / "keep", "x");
  write_file(dir / "ok" / "1.0.zip", "a");
  auto r = release({"publish", "--key", (dir / "key.pem").string(), (dir / "ok").string(), (dir / "used").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(fs::exists(dir / "used" / "versions"));
}

TEST(ReleaseTool, UsageErrorsExitWith2) {
  EXPECT_EQ(release({}).exit_code, 2);
  EXPECT_EQ(release({"sign", "--context", "versions"}).exit_code, 2);
  auto help = release({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("RELEASES/1.2/patch.zip"), std::string::npos) << help.out;
}
