// The executable itself, run as other processes and scheduled tasks run it:
// no display, no Qt platform variable.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/system.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "support/command_stand_ins.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "update_protocol/settings.h"

using testing_support::ProgramOptions;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

namespace fs = std::filesystem;

namespace {

// The null check is needed because building a std::string from a null pointer is undefined; an
// unset variable gives an empty path.
std::string updater_path() {
  const char* path = std::getenv("VELMORA_UPDATER");
  return path ? path : "";
}

ProgramOptions headless(const std::string& ini) {
  ProgramOptions o;
  o.env = {{"DISPLAY", std::nullopt},
           {"WAYLAND_DISPLAY", std::nullopt},
           {"QT_QPA_PLATFORM", std::nullopt},
           {"VELMORA_INI_PATH", ini}};
  return o;
}

}  // namespace

TEST(Cli, UsageErrorsAndHelp) {
  TempDir dir;
  auto o = headless((dir / "s.ini").string());
  // Usage errors share exit code 2 and name the offending option on standard error, leaving
  // standard output empty.
  auto two_modes = run_program({updater_path(), "--patch", "--check"}, o);
  EXPECT_EQ(two_modes.exit_code, 2);
  EXPECT_NE(two_modes.err.find("--check"), std::string::npos) << two_modes.err;
  EXPECT_EQ(two_modes.out, "");

  auto interval = run_program({updater_path(), "--interval", "soon"}, o);
  EXPECT_EQ(interval.exit_code, 2);
  EXPECT_NE(interval.err.find("--interval"), std::string::npos) << interval.err;

  auto unknown = run_program({updater_path(), "--bogus"}, o);
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("--bogus"), std::string::npos) << unknown.err;

  // Requested help is a success and goes to standard output, unlike the usage errors above.
  auto help = run_program({updater_path(), "--help"}, o);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Обновление перевода от Velmora"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--consume-request"), std::string::npos);
}

TEST(Cli, ConsumeRequestTwiceGives10Then0AndKeepsTheRestOfTheFile) {
  TempDir dir;
  const auto ini = dir / "s.ini";
  write_file(ini,
             "[Game]\nb = 2\na = 1\n[VELMORA]\nvel_version = 1.0\nvel_request_patch = 1\nz = last\n[Tail]\nq = w\n");
  auto o = headless(ini.string());
  EXPECT_EQ(run_program({updater_path(), "--consume-request"}, o).exit_code, 10);
  EXPECT_EQ(read_file(ini), testing_support::native_lines("[Game]\nb = 2\na = 1\n\n[VELMORA]\nvel_version = 1.0\n"
                                                          "vel_request_patch = 0\nz = last\n\n[Tail]\nq = w\n\n"));
  auto second = run_program({updater_path(), "--consume-request"}, o);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.err, "");
}

TEST(Cli, AgentDeploymentOffWindowsLogsOnceAndRunsNothing) {
  if (platform::current_os() == platform::Os::windows) GTEST_SKIP() << "Windows registers the task";
  TempDir dir;
  testing_support::CommandStandIns commands;  // would record any pkill, schtasks, taskkill
  const auto game = dir / "game";
  write_file(game / "data.win", "translated");
  auto o = headless((dir / "s.ini").string());
  // HOME names a folder that does not exist, so the last check of this test can tell that nothing
  // was created there.
  o.env["HOME"] = (dir / "home").string();
  auto install = run_program({updater_path(), "--install-agent", "--install-dir", game.string()}, o);
  EXPECT_EQ(install.exit_code, 1);
  const std::string log = read_file(game / "velmora_update" / "agent.log");
  // The text up to "]" varies from run to run, so the comparison starts two characters after it,
  // past the bracket and the blank. Matching the whole rest also proves that the log holds a
  // single message.
  EXPECT_EQ(log.substr(log.find(']') + 2), "Автоустановка службы поддерживается только на Windows\n");
  EXPECT_FALSE(std::filesystem::exists(game / "velmora_update" / "agent_state.json"));

  // Removal fails with the same exit code but must leave the log exactly as the install run wrote
  // it.
  auto remove = run_program({updater_path(), "--remove-agent", "--install-dir", game.string()}, o);
  EXPECT_EQ(remove.exit_code, 1);
  EXPECT_EQ(read_file(game / "velmora_update" / "agent.log"), log);
  EXPECT_TRUE(commands.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "home"));
}

TEST(Cli, AgentCommandsSayInOneLineWhatTheyDid) {
  TempDir dir;
  testing_support::CommandStandIns commands;  // schtasks and taskkill answer as told
  const auto game = dir / "game";
  write_file(game / "data.win", "translated");
  auto o = headless((dir / "s.ini").string());
  o.env["HOME"] = (dir / "home").string();
  o.env["LOCALAPPDATA"] = (dir / "LocalAppData").string();
  const bool windows = platform::current_os() == platform::Os::windows;
  struct Row {
    const char* name;
    const char* mode;
    int schtasks_exit;
    int exit_code;
    std::string out, err;  // the beginning of each; "" for nothing
  };
  const std::string log = platform::utf8(game / "velmora_update" / "agent.log");
  const Row rows[] = {
      {"installed", "--install-agent", 0, windows ? 0 : 1, windows ? "Служба восстановления перевода установлена" : "",
       windows ? "" : "Служба восстановления перевода не установлена; причина записана в " + log},
      {"not installed", "--install-agent", 1, 1, "",
       "Служба восстановления перевода не установлена; причина записана в " + log},
      {"removed", "--remove-agent", 0, windows ? 0 : 1, windows ? "Служба восстановления перевода удалена" : "",
       windows ? "" : "Служба восстановления перевода не удалена: она бывает только в Windows."},
      {"not removed", "--remove-agent", 1, 1, "",
       windows ? "Служба восстановления перевода не удалена: команда schtasks /Delete завершилась с кодом 1"
               : "Служба восстановления перевода не удалена: она бывает только в Windows."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    commands.set_exit("schtasks", row.schtasks_exit);
    auto result = run_program({updater_path(), row.mode, "--install-dir", game.string()}, o);
    EXPECT_EQ(result.exit_code, row.exit_code);
    for (const auto& [text, begins] : {std::pair{result.out, row.out}, std::pair{result.err, row.err}}) {
      if (begins.empty()) {
        EXPECT_EQ(text, "");
      } else {
        EXPECT_EQ(text.rfind(begins, 0), 0u) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
      }
    }
  }
}

// All rows share one settings file that is written once, so their order matters. The rows ending
// with 2 must leave the request alone; then the "010" row consumes it and returns 10, and the row
// after that finds 0.
TEST(Cli, FlagsTakeNoValueIntegersAreDecimalAndTheLastValueWins) {
  TempDir dir;
  const auto ini = dir / "s.ini";
  write_file(ini, "[VELMORA]\nvel_request_patch = 1\n");
  auto o = headless(ini.string());
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    const char* in_error;  // expected in standard error, "" for nothing
  };
  const std::vector<Row> rows = {
      {{"--check=false"}, 2, "--check"},
      {{"--consume-request=0"}, 2, "--consume-request"},
      {{"--wrapper=no", "--consume-request"}, 2, "--wrapper"},
      {{"--consume-request", "--interval", "0x10"}, 2, "--interval"},
      {{"--consume-request", "--interval", "1e3"}, 2, "--interval"},
      {{"--consume-request", "--interval", ""}, 2, "--interval"},
      // Repeated value options take their last value ("010" is ten, not eight).
      {{"--consume-request", "--interval", "3", "--interval", "010"}, 10, ""},
      {{"--consume-request", "--versions-url", "http://a.invalid/", "--versions-url", "http://b.invalid/"}, 0, ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> argv = {updater_path()};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    std::string joined;
    for (const auto& a : row.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto result = run_program(argv, o);
    EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
    // An empty in_error has the terminating zero as its first character, so this tests for "no
    // message expected".
    if (*row.in_error) {
      EXPECT_NE(result.err.find(row.in_error), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.err, "");
    }
  }
  // Only the two runs that parsed consumed the request (10, then 0).
  EXPECT_EQ(read_file(ini), testing_support::native_lines("[VELMORA]\nvel_request_patch = 0\n\n"));
}

TEST(Cli, WorkingFolderDeletedUnderTheProcess) {
  TempDir dir;
  const auto ini = dir / "s.ini";
  write_file(ini, "[VELMORA]\nvel_request_patch = 1\n");
  auto o = headless(ini.string());
  const auto gone = dir / "gone";
  fs::create_directories(gone);
  // The old folder is saved while the current one still exists, since it cannot be asked for once
  // it is deleted. The working folder belongs to the whole process, so each way out of this test
  // has to restore it.
  const fs::path here = fs::current_path();
  fs::current_path(gone);
  std::error_code ec;
  // The error_code overload turns a refusal by the system into a skip instead of an exception.
  fs::remove(gone, ec);
  if (ec) {
    fs::current_path(here);
    // The C++ library's system texts are in the ANSI code page on Windows.
    const std::string reason =
        ec.category() == std::system_category() ? platform::system_category().message(ec.value()) : ec.message();
    GTEST_SKIP() << "this system keeps a working folder from being deleted: " << reason;
  }
  // The child inherits the deleted working folder.
  auto relative = run_program({updater_path(), "--install-dir", "game", "--consume-request"}, o);
  auto absolute = run_program({updater_path(), "--install-dir", (dir / "game").string(), "--consume-request"}, o);
  auto plain = run_program({updater_path(), "--consume-request"}, o);
  // Going back comes before the checks, so later tests and the removal of the temporary folder do
  // not run from a deleted one.
  fs::current_path(here);

  // A relative --install-dir cannot be resolved without a working folder, so that run fails before
  // it touches the request. The absolute run therefore still finds it and returns 10, which leaves
  // 0 for the plain run.
  EXPECT_EQ(relative.exit_code, 1);
  EXPECT_NE(relative.err, "");
  EXPECT_EQ(absolute.exit_code, 10) << absolute.err;
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
}

TEST(Cli, ConsumeRequestFindsTheSettingsBelowTheUsersProfileFolder) {
  // No VELMORA_INI_PATH: the file is found below LOCALAPPDATA (Windows) or
  // the home folder, whose names hold Cyrillic letters, a blank and "&".
  TempDir dir;
  const auto profile = dir / platform::path_from_utf8("Игрок & co");
  const auto local = profile / "AppData" / "Local";
  const auto ini = platform::current_os() == platform::Os::windows ? local / "DELTARUNE" / "velmora_updater.ini"
                                                                   : profile / ".deltarune" / "velmora_updater.ini";
  write_file(ini, "[VELMORA]\nvel_request_patch = 1\n");
  ProgramOptions o = headless("");
  o.env["VELMORA_INI_PATH"] = std::nullopt;
  o.env["LOCALAPPDATA"] = platform::utf8(local);
  o.env["HOME"] = platform::utf8(profile);
  o.env["USERPROFILE"] = platform::utf8(profile);
  auto first = run_program({updater_path(), "--consume-request"}, o);
  EXPECT_EQ(first.exit_code, 10) << first.err;
  EXPECT_NE(read_file(ini).find("vel_request_patch = 0"), std::string::npos) << read_file(ini);
}

TEST(Cli, AWindowModeWithoutTheWindowEndsWith1AndSaysWhy) {
  // Only a build without Qt lacks the window; there the update mode ends at once.
  if (std::string(VELMORA_WITH_WINDOW) == "ON") GTEST_SKIP() << "this build has the window";
  TempDir dir;
  // No mode option is given, only a folder, which selects the mode that needs the window.
  auto result = run_program({updater_path(), "--install-dir", platform::utf8(dir.path())},
                            headless(platform::utf8(dir / "s.ini")));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("недоступен в этой сборке"), std::string::npos) << result.err;
}
