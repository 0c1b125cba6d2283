// check_latest in the process and --check / --selftest in the real
// executables, against a loopback builds server signed with the test key.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/builds_server.h"
#include "support/run_program.h"
#include "support/signed_tree.h"
#include "support/temp_dir.h"
#include "update_protocol/settings.h"
#include "update_protocol/signed_content.h"
#include "updater/entry/check_latest.h"

using namespace std::chrono_literals;
using testing_support::BuildsServer;
using testing_support::Fault;
using testing_support::ProgramOptions;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::test_signature;
using testing_support::Tls;
using testing_support::write_file;
using testing_support::write_signed;

namespace {

// The executable comes from a build macro, so these runs do not depend on an environment variable.
// It has to accept the test key, because the lists below are signed by write_signed and
// test_signature.
constexpr const char* UPDATER = VELMORA_UPDATER_TESTKEY;

ProgramOptions headless(const std::string& ini, std::optional<std::string> ca = std::nullopt) {
  ProgramOptions o;
  o.env = {{"DISPLAY", std::nullopt},
           {"WAYLAND_DISPLAY", std::nullopt},
           {"QT_QPA_PLATFORM", std::nullopt},
           {"VELMORA_INI_PATH", ini}};
  if (ca) o.env["SSL_CERT_FILE"] = *ca;
  return o;
}

class CheckLatest : public ::testing::Test {
 protected:
  CheckLatest() : server(root.path()) {}
  TempDir root;
  TempDir dir;
  BuildsServer server;
  const update_protocol::SettingsFile settings_file{dir / "settings.ini"};
  const std::filesystem::path& ini() const { return settings_file.path; }
};

}  // namespace

TEST_F(CheckLatest, RecordsTheNewestVersionOfTheVerifiedList) {
  struct Row {
    const char* name;
    std::string list;
    std::string newest;
  };
  const Row rows[] = {
      {"last line", "1.0\n1.1\n1.10\n", "1.10"},
      {"ignored version last", "1.0\n1.1\n4.5.0\n", "1.1"},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string rel = "b" + std::to_string(i++) + "/versions";
    write_signed(root.path(), rel, row.list, "versions");
    write_file(ini(), "[VELMORA]\nvel_version = 1.0\n");
    auto [installed, newest] = updater::check_latest(settings_file, server.url(rel));
    EXPECT_EQ(installed, "1.0");
    EXPECT_EQ(newest, row.newest);
    EXPECT_EQ(settings_file.read_ini_value(update_protocol::LATEST_VERSION_KEY), row.newest);
  }
}

TEST_F(CheckLatest, ChecksDisabledMakesNoRequestUnlessForced) {
  write_signed(root.path(), "versions", "1.0\n2.0\n", "versions");
  const std::string settings =
      "[VELMORA]\nvel_version = 1.0\nvel_latest_version = 1.5\nvel_disable_update_checks = 1\n";
  write_file(ini(), settings);
  auto stored = updater::check_latest(settings_file, server.url("versions"));
  EXPECT_EQ(stored, (std::pair<std::string, std::string>{"1.0", "1.5"}));
  EXPECT_EQ(read_file(ini()), settings);  // nothing written
  EXPECT_TRUE(server.requests().empty());

  auto forced = updater::check_latest(settings_file, server.url("versions"), true);
  EXPECT_EQ(forced, (std::pair<std::string, std::string>{"1.0", "2.0"}));
  EXPECT_EQ(settings_file.read_ini_value(update_protocol::LATEST_VERSION_KEY), "2.0");
}

TEST_F(CheckLatest, AFailedFetchWritesNothing) {
  write_file(root / "versions", "1.0\n9.0\n");
  write_file(root / "versions.sig", test_signature("1.0\n", "versions"));
  const std::string settings = "[VELMORA]\nvel_version = 1.0\n";
  write_file(ini(), settings);
  EXPECT_THROW(updater::check_latest(settings_file, server.url("versions")), update_protocol::SignatureError);
  EXPECT_EQ(read_file(ini()), settings);
}

TEST_F(CheckLatest, CheckModeOfTheExecutable) {
  write_signed(root.path(), "good/versions", "1.0\n1.3\n", "versions");
  write_file(root / "bad/versions", "1.0\n9.9\n");
  write_file(root / "bad/versions.sig", test_signature("1.0\n1.3\n", "versions"));
  struct Row {
    const char* name;
    std::string settings;
    std::string url;
    int exit_code;
    std::string latest_after;  // "" when absent
    std::size_t requests;
  };
  const Row rows[] = {
      {"records the newest", "[VELMORA]\nvel_version = 1.0\n", server.url("good/versions"), 0, "1.3", 2},
      {"checks disabled: no request", "[VELMORA]\nvel_disable_update_checks = yes\n", server.url("good/versions"), 0,
       "", 0},
      {"signature rejected", "[VELMORA]\nvel_version = 1.0\n", server.url("bad/versions"), 1, "", 2},
      {"list missing", "[VELMORA]\nvel_version = 1.0\n", server.url("none/versions"), 1, "", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(ini(), row.settings);
    const std::size_t before = server.requests().size();
    auto result = run_program({UPDATER, "--check", "--versions-url", row.url}, headless(ini().string()));
    EXPECT_EQ(result.exit_code, row.exit_code);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(settings_file.read_ini_value(update_protocol::LATEST_VERSION_KEY), row.latest_after);
    EXPECT_EQ(server.requests().size() - before, row.requests);
  }
}

TEST(CheckOverHttps, CheckModeTrustsTheCaNamedBySslCertFile) {
  TempDir root;
  TempDir dir;
  write_signed(root.path(), "versions", "1.0\n1.4\n", "versions");
  BuildsServer server(root.path(), Tls::trusted);
  const std::string ini = (dir / "settings.ini").string();
  write_file(ini, "[VELMORA]\nvel_version = 1.0\n");
  auto trusted = run_program({UPDATER, "--check", "--versions-url", server.url("versions")},
                             headless(ini, server.ca_file().string()));
  EXPECT_EQ(trusted.exit_code, 0) << trusted.err;
  // The file is searched as text because this test sets VELMORA_INI_PATH only for the child;
  // read_ini_value in this process would not look at this file.
  EXPECT_NE(read_file(ini).find("vel_latest_version = 1.4"), std::string::npos) << read_file(ini);
  EXPECT_EQ(server.count("/versions"), 1u);
  EXPECT_EQ(server.count("/versions.sig"), 1u);
}

TEST(SelftestMode, BothExecutablesPassWithTheirOwnKey) {
  TempDir dir;
  for (const char* exe : {VELMORA_UPDATER_TESTKEY, VELMORA_UPDATER_RELEASE}) {
    SCOPED_TRACE(exe);
    // The settings file named here is never created, so the self-test has to pass without one.
    auto result = run_program({exe, "--selftest"}, headless((dir / "s.ini").string()));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
  }
}
