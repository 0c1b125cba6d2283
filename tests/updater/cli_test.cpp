// The executable itself, run as other processes and scheduled tasks run it:
// no display, no Qt platform variable.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/command_stand_ins.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using testing_support::ProgramOptions;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

std::string updater_path() {
  const char* path = std::getenv("VELMORA_UPDATER");
  return path ? path : "";
}

ProgramOptions headless(const std::string& ini) {
  ProgramOptions o;
  o.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt},
           {"VELMORA_INI_PATH", ini}};
  return o;
}

}  // namespace

TEST(Cli, UsageErrorsAndHelp) {
  TempDir dir;
  auto o = headless((dir / "s.ini").string());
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

  auto help = run_program({updater_path(), "--help"}, o);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Обновление перевода от Velmora"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--consume-request"), std::string::npos);
}

TEST(Cli, ConsumeRequestTwiceGives10Then0AndKeepsTheRestOfTheFile) {
  TempDir dir;
  const auto ini = dir / "s.ini";
  write_file(ini, "[Game]\nb = 2\na = 1\n[VELMORA]\nvel_version = 1.0\nvel_request_patch = 1\nz = last\n[Tail]\nq = w\n");
  auto o = headless(ini.string());
  EXPECT_EQ(run_program({updater_path(), "--consume-request"}, o).exit_code, 10);
  EXPECT_EQ(read_file(ini),
            "[Game]\nb = 2\na = 1\n\n[VELMORA]\nvel_version = 1.0\nvel_request_patch = 0\nz = last\n\n[Tail]\nq = w\n\n");
  auto second = run_program({updater_path(), "--consume-request"}, o);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.err, "");
}

TEST(Cli, AgentDeploymentOffWindowsLogsOnceAndRunsNothing) {
  TempDir dir;
  testing_support::CommandStandIns commands;  // would record any pkill, schtasks, taskkill
  const auto game = dir / "game";
  write_file(game / "data.win", "translated");
  auto o = headless((dir / "s.ini").string());
  o.env["HOME"] = (dir / "home").string();
  auto install = run_program({updater_path(), "--install-agent", "--install-dir", game.string()}, o);
  EXPECT_EQ(install.exit_code, 1);
  const std::string log = read_file(game / "velmora_update" / "agent.log");
  EXPECT_EQ(log.substr(log.find(']') + 2), "Автоустановка службы поддерживается только на Windows\n");
  EXPECT_FALSE(std::filesystem::exists(game / "velmora_update" / "agent_state.json"));

  auto remove = run_program({updater_path(), "--remove-agent", "--install-dir", game.string()}, o);
  EXPECT_EQ(remove.exit_code, 1);
  EXPECT_EQ(read_file(game / "velmora_update" / "agent.log"), log);
  EXPECT_TRUE(commands.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "home"));
}
