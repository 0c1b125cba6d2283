// velmora-release run as the translation team runs it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "release_signing.h"
#include "support/host_program.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "update_guard/key_file.h"
#include "update_protocol/signed_content.h"

using testing_support::native_lines;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

std::string tool() { return VELMORA_RELEASE; }

// Takes the arguments by value so that the tool's path can go in front as argv[0], which
// run_program expects to be a path. The tool inherits the test's environment and working folder.
testing_support::ProgramResult release(std::vector<std::string> args) {
  args.insert(args.begin(), tool());
  return run_program(args);
}

// A key pair made by the tool in `dir`: key.pem and key.pub.
void keygen(const TempDir& dir) {
  // ASSERT_EQ needs a function that returns void, and it leaves only this helper, not the calling
  // test.
  auto r = release({"keygen", "--private", (dir / "key.pem").string(), "--public", (dir / "key.pub").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Checks a signature in process, without the tool's own verify command. The digest combines the
// context with the file's SHA-256, so a changed file and a changed context both make it fail.
bool verifies(const fs::path& pub, const fs::path& file, const std::string& context) {
  auto key = update_guard::read_key_file(pub);
  std::string sig = read_file(file.string() + ".sig");
  // A missing .sig file reads as an empty string and ends here as a plain false.
  if (sig.size() != 64) return false;
  auto pkey = update_guard::detail::make_public_key(key.public_key);
  auto digest = update_protocol::signed_digest(context, update_protocol::sha256_file(file));
  // The verifier's result converts to false when the signature holds, hence the negation.
  return !update_guard::detail::ed25519_verify(pkey.get(), digest,
                                               {reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size()});
}

// A release that players can use: a patch file for every target of both
// platforms' tables below a top folder, and a copy tree.
std::vector<testing_support::ZipMember> usable_release(const std::string& version) {
  // Gives ten members: five Windows files, four macOS files (ch1 has none) and one copied file.
  // The Windows files are stored and the macOS ones deflated, so both methods occur in each
  // release. The version inside the patch files makes archives of different versions differ, which
  // the publish test relies on.
  std::vector<testing_support::ZipMember> members;
  for (const char* name : {"ch_sel", "ch1", "ch3", "ch4", "ch5"}) {
    members.push_back({std::string("release/") + name + "/data.win.json", "{\"v\": \"" + version + "\"}"});
    if (std::string(name) != "ch1") {
      members.push_back({std::string("release/") + name + "/data.mac.json", "{\"v\": \"" + version + "\"}", {}, true});
    }
  }
  members.push_back({"release/copy/ru_data.json", "{}"});
  return members;
}

// ZIP numbers are little-endian: the bytes 34 12 (hex) read as 0x1234. The casts to unsigned char
// keep bytes from 0x80 up from being sign-extended where char is signed.
std::uint16_t get16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t get32(const std::string& b, std::size_t at) {
  return get16(b, at) | static_cast<std::uint32_t>(get16(b, at + 2)) << 16;
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}

// Marks one member as another archiver would write it: its compression method
// (Deflate64 is 9, LZMA 14, bzip2 12), or encrypted (general flag bit 0).
void forge_member(const fs::path& archive, const std::string& name, std::uint16_t method, bool encrypted) {
  std::string b = read_file(archive);
  // Searched from the back, since the end record closes the archive. Its offset 10 holds the
  // number of entries and offset 16 the start of the central directory.
  const std::size_t end = b.rfind(std::string("PK\x05\x06", 4));
  std::size_t at = get32(b, end + 16);
  for (std::size_t i = 0, n = get16(b, end + 10); i < n; ++i) {
    const std::size_t name_length = get16(b, at + 28);
    // The name follows the 46 fixed bytes of a central directory entry.
    if (b.substr(at + 46, name_length) == name) {
      const std::size_t local = get32(b, at + 42);
      // Each member has two headers, and both are changed so that they agree. The flags are at
      // offset 8 in the central entry and at offset 6 in the local header; in both, the method
      // comes two bytes after the flags. The member's data stays as it was.
      for (std::size_t header : {at + 8, local + 6}) {
        // Written even for method 0, which means stored, so a member that is only to be marked
        // encrypted must already be a stored one.
        put16(b, header + 2, method);
        if (encrypted) put16(b, header, get16(b, header) | 1);
      }
    }
    // The next entry starts after the name, the extra field and the comment. With the 25-byte name
    // "release/ch3/data.win.json" and neither of the others, that is 46 + 25 = 71 bytes on.
    at += 46 + name_length + get16(b, at + 30) + get16(b, at + 32);
  }
  write_file(archive, b);
}

}  // namespace

TEST(ReleaseTool, KeygenWritesAPkcs8KeyAndAConsistentKeyFileAndNeverOverwrites) {
  TempDir dir;
  keygen(dir);
  const std::string pem = read_file(dir / "key.pem");
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE"
                      " KEY-----",
                      0),
            0u);
  // The key file matches the private key, self-test signature included.
  auto key = release_signing::read_private_key(dir / "key.pem");
  auto file = update_guard::read_key_file(dir / "key.pub");
  EXPECT_EQ(file.public_key, release_signing::public_key_of(key.get()));
  // Ed25519 is deterministic: signing the same content again with the same key gives the same
  // bytes, so the two signatures can be compared directly.
  EXPECT_EQ(file.selftest_signature, release_signing::key_file_for(key.get()).selftest_signature);

  // Only the private file exists already; the public path is new, so the refusal has to come from
  // key.pem.
  auto again = release({"keygen", "--private", (dir / "key.pem").string(), "--public", (dir / "other.pub").string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(read_file(dir / "key.pem"), pem);
  // GTEST_SKIP returns from the test, so this stays behind the checks that hold under Wine too.
  if (platform::running_under_wine()) {
    GTEST_SKIP() << "the private key's access list: Wine keeps none (a file reads back Wine's default list); "
                    "OwnerOnlyDescriptor.* checks the list it is created with";
  }
  EXPECT_TRUE(platform::is_owner_only(dir / "key.pem"));
}

TEST(ReleaseTool, SignWritesSixtyFourBytesBoundToTheContext) {
  TempDir dir;
  keygen(dir);
  write_file(dir / "patch.zip", "archive bytes");
  auto r = release(
      {"sign", "--key", (dir / "key.pem").string(), "--context", "1.2/patch.zip", (dir / "patch.zip").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The file holds the bare Ed25519 signature, with no header or text encoding around it.
  EXPECT_EQ(fs::file_size(dir / "patch.zip.sig"), 64u);
  EXPECT_TRUE(verifies(dir / "key.pub", dir / "patch.zip", "1.2/patch.zip"));
  // Same file, same signature, other context: an archive signed as 1.2 must not pass as 1.3.
  EXPECT_FALSE(verifies(dir / "key.pub", dir / "patch.zip", "1.3/patch.zip"));
}

TEST(ReleaseTool, PublishLaysOutASignedTreeThatVerifies) {
  TempDir dir;
  keygen(dir);
  const fs::path releases = dir / "releases";
  // The releases use both accepted layouts, VERSION/patch.zip and VERSION.zip, and are created out
  // of order so that the sorting shows.
  testing_support::write_zip(releases / "1.10" / "patch.zip", usable_release("1.10"));
  testing_support::write_zip(releases / "1.9.zip", usable_release("1.9"));
  testing_support::write_zip(releases / "1.2" / "patch.zip", usable_release("1.2"));
  write_file(releases / ".DS_Store", "skipped");
  auto r = release({"publish", "--key", (dir / "key.pem").string(), releases.string(), (dir / "builds").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Oldest first by value, not by name.
  EXPECT_EQ(read_file(dir / "builds" / "versions"), "1.2\n1.9\n1.10\n");
  // A release given as VERSION.zip is published byte for byte as VERSION/patch.zip.
  EXPECT_EQ(read_file(dir / "builds" / "1.9" / "patch.zip"), read_file(releases / "1.9.zip"));
  EXPECT_TRUE(verifies(dir / "key.pub", dir / "builds" / "versions", "versions"));
  EXPECT_TRUE(verifies(dir / "key.pub", dir / "builds" / "1.10" / "patch.zip", "1.10/patch.zip"));

  auto ok = release({"verify", "--public", (dir / "key.pub").string(), (dir / "builds").string()});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  // The tool's console output has the system's line ends, while the versions file compared above
  // has plain LF everywhere.
  EXPECT_EQ(ok.out, native_lines("ok versions\nok 1.2/patch.zip\nok 1.9/patch.zip\nok 1.10/patch.zip\n"));

  // Another key, and then one altered byte, fail the check.
  TempDir other;
  keygen(other);
  auto wrong_key = release({"verify", "--public", (other / "key.pub").string(), (dir / "builds").string()});
  EXPECT_EQ(wrong_key.exit_code, 1);
  // The replacement is a usable archive of another version, and the old .sig file stays beside it,
  // so the failure comes from the signature and not from the contents.
  write_file(dir / "builds" / "1.9" / "patch.zip", read_file(releases / "1.10" / "patch.zip"));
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
  // The contents are not ZIP archives at all: each expected complaint is about the names or the
  // layout of the folder. 1.1 and 1.01 are different names for one version value.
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
    // The counter rises here, so the first row reads releases0 and writes builds1; every row still
    // gets folders of its own.
    const fs::path releases = dir / ("releases" + std::to_string(i++));
    for (const auto& [rel, content] : row.files) write_file(releases / rel, content);
    const fs::path builds = dir / ("builds" + std::to_string(i));
    auto r = release({"publish", "--key", (dir / "key.pem").string(), releases.string(), builds.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(row.complaint), std::string::npos) << r.err;
    // A refused run must not leave a versions list behind.
    EXPECT_FALSE(fs::exists(builds / "versions"));
  }
  // A builds folder that is not empty is left alone.
  write_file(dir / "used" / "keep", "x");
  // This release is usable, which leaves the file in the builds folder as the only ground for
  // refusal.
  testing_support::write_zip(dir / "ok" / "1.0.zip", usable_release("1.0"));
  auto r = release({"publish", "--key", (dir / "key.pem").string(), (dir / "ok").string(), (dir / "used").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(fs::exists(dir / "used" / "versions"));
}

// A release goes through the updater's own unpacking and patch-root rules
// before it is published; one that no player could use is refused, and the
// message names the version, the member and the reason.
TEST(ReleaseTool, PublishAndVerifyRefuseAReleaseThatPlayersCannotUnpack) {
  TempDir dir;
  keygen(dir);
  using testing_support::ZipMember;
  // Drops a member by its exact name; a misspelt name would leave the release complete and usable.
  auto without = [](const std::string& member) {
    auto members = usable_release("1.1");
    std::erase_if(members, [&](const ZipMember& m) { return m.name == member; });
    return members;
  };
  auto with = [](ZipMember extra) {
    auto members = usable_release("1.1");
    members.push_back(std::move(extra));
    return members;
  };
  // An empty member list marks the row whose archive is not a ZIP file.
  struct Row {
    const char* name;
    std::vector<ZipMember> members;
    std::uint16_t method;  // forced on "release/ch3/data.win.json"; 0 leaves it stored
    bool encrypted;
    std::string complaint;
  };
  const Row rows[] = {
      {"Deflate64 (7-Zip)", usable_release("1.1"), 9, false,
       "1.1/patch.zip: release/ch3/data.win.json: compression method Deflate64 (9)"},
      {"LZMA", usable_release("1.1"), 14, false,
       "1.1/patch.zip: release/ch3/data.win.json: compression method LZMA (14)"},
      {"bzip2", usable_release("1.1"), 12, false,
       "1.1/patch.zip: release/ch3/data.win.json: compression method bzip2 (12)"},
      {"encrypted", usable_release("1.1"), 0, true, "1.1/patch.zip: release/ch3/data.win.json: encrypted"},
      {"a Windows patch file missing", without("release/ch4/data.win.json"), 0, false,
       "1.1/patch.zip: release/ch4/data.win.json: missing (every target of the win table needs its patch file)"},
      {"a macOS patch file missing", without("release/ch_sel/data.mac.json"), 0, false,
       "1.1/patch.zip: release/ch_sel/data.mac.json: missing (every target of the mac table needs its patch file)"},
      {"a member name that climbs out", with({"../evil.txt", "x"}), 0, false,
       "1.1/patch.zip: Недопустимый путь в архиве: ../evil.txt"},
      {"not a zip archive", {}, 0, false, "1.1/patch.zip: Not a zip archive"},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path releases = dir / ("releases" + std::to_string(i++));
    // A good release stands beside the bad one, so each row also shows that one unusable release
    // stops the whole publishing.
    testing_support::write_zip(releases / "1.0.zip", usable_release("1.0"));
    const fs::path archive = releases / "1.1" / "patch.zip";
    // write_zip would turn an empty list into a valid empty archive, so this row writes plain text
    // instead.
    if (row.members.empty()) {
      write_file(archive, "a patch in another format, long enough to be looked at as an archive");
    } else {
      testing_support::write_zip(archive, row.members);
    }
    // Forged before the archive is copied and signed below, so that publish and verify see the
    // same bytes.
    if (row.method != 0 || row.encrypted) {
      forge_member(archive, "release/ch3/data.win.json", row.method != 0 ? row.method : 0, row.encrypted);
    }
    const fs::path builds = dir / ("builds" + std::to_string(i));
    auto r = release({"publish", "--key", (dir / "key.pem").string(), releases.string(), builds.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(row.complaint), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(builds / "versions"));

    // verify finds the same in a tree that was signed without the check.
    const fs::path signed_tree = dir / ("signed" + std::to_string(i));
    // Builds the published layout by hand and signs it in process, bypassing publish. Both
    // signatures are good, so verify can fail only on what the archive contains. The contexts are
    // the paths below the tree, with "/" on every system.
    auto key = release_signing::read_private_key(dir / "key.pem");
    fs::create_directories(signed_tree / "1.1");
    fs::copy_file(archive, signed_tree / "1.1" / "patch.zip");
    write_file(signed_tree / "versions", "1.1\n");
    release_signing::write_signature_file(key.get(), signed_tree / "versions", "versions");
    release_signing::write_signature_file(key.get(), signed_tree / "1.1" / "patch.zip", "1.1/patch.zip");
    auto v = release({"verify", "--public", (dir / "key.pub").string(), signed_tree.string()});
    EXPECT_EQ(v.exit_code, 1);
    // The versions list still passes and is reported on standard output; the bad archive appears
    // only on standard error.
    EXPECT_EQ(v.out, native_lines("ok versions\n"));
    EXPECT_NE(v.err.find("FAILED " + row.complaint), std::string::npos) << v.err;
  }
}

// Exit code 2 is for a wrong command line, as opposed to 1 for work that was refused or failed.
// Asking for help counts as success.
TEST(ReleaseTool, UsageErrorsExitWith2) {
  EXPECT_EQ(release({}).exit_code, 2);
  // Names neither a key nor a file to sign.
  EXPECT_EQ(release({"sign", "--context", "versions"}).exit_code, 2);
  auto help = release({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("RELEASES/1.2/patch.zip"), std::string::npos) << help.out;
}
