// The watch agent as it runs at logon: the real executable with --watch on a
// sandbox game folder, real seconds between cycles, and recording stand-ins
// for pgrep and pkill (tasklist and taskkill on Windows) first on PATH, so
// no real process is ever stopped.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/text.h"
#include "support/child_process.h"
#include "support/command_stand_ins.h"
#include "support/message_boxes.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/agent_task.h"

#include "agent_log.h"

namespace fs = std::filesystem;
using agent_testing::log_messages;
using namespace std::chrono_literals;
using namespace updater;
using testing_support::ChildProcess;
using testing_support::CommandStandIns;
using testing_support::ProgramOptions;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::wait_until;
using testing_support::write_file;

namespace {

// The agent's exit code once it has ended within `timeout`, else nullopt.
std::optional<int> exit_within(ChildProcess& agent, std::chrono::milliseconds timeout) {
  wait_until([&] { return agent.poll().has_value(); }, timeout);
  return agent.poll();
}

using Calls = std::vector<std::vector<std::string>>;

bool windows() { return platform::current_os() == platform::Os::windows; }

std::size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

class WatchAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    // The agent runs from its own copy, as the deployment leaves it, so that
    // its self-removal deletes nothing of the build.
    agent_ = dir_ / "programs" / (windows() ? "velmora-agent.exe" : "velmora-agent");
    fs::create_directories(agent_.parent_path());
    fs::copy_file(VELMORA_UPDATER_TESTKEY, agent_);
    fs::create_directories(home_);
    write_file(ini_, "[VELMORA]\nvel_version = 1.0\n");
    // A translated game with its baseline.
    write_file(game_ / "data.win", "head velmora_translation_version tail");
    write_file(game_ / "chapter1_windows" / "data.win", "chapter one");
    // The updater stands in for the game's launcher (Windows checks that it still does).
    fs::copy_file(agent_, game_ / "DELTARUNE.exe");
    write_agent_state(game_, "1.0", compute_target_hashes(game_, "win"), platform::current_os());
  }

  // No display: the recovery window that a reset starts cannot open and ends.
  ProgramOptions agent_env() const {
    ProgramOptions o;
    o.env = {{"DISPLAY", std::nullopt},
             {"WAYLAND_DISPLAY", std::nullopt},
             {"QT_QPA_PLATFORM", std::nullopt},
             {"HOME", platform::utf8(home_)},
             {"LOCALAPPDATA", platform::utf8(home_ / "AppData" / "Local")},
             {"VELMORA_INI_PATH", platform::utf8(ini_)}};
    return o;
  }
  std::vector<std::string> watch_args(const fs::path& game, const std::string& interval = "1") const {
    return {platform::utf8(agent_), "--watch", "--install-dir", platform::utf8(game), "--interval", interval};
  }
  std::string start_line(const fs::path& game) const {
    return "Служба Velmora запущена (интервал 3с, папка " + platform::utf8(game) + ")";
  }
  void game_running(bool running) {
    commands_.set_exit("pgrep", running ? 0 : 1);
    commands_.set_output("tasklist", running ? "DELTARUNE.exe  4242 Console  1  512 000 K\r\n" : "INFO: none\r\n");
  }
  fs::path agent_home() const {
    return windows() ? home_ / "AppData" / "Local" / "Velmora" : home_ / ".local" / "share" / "Velmora";
  }
  Calls kill_calls() const { return commands_.calls_of(windows() ? "taskkill" : "pkill"); }
  Calls list_calls() const { return commands_.calls_of(windows() ? "tasklist" : "pgrep"); }

  TempDir dir_;
  CommandStandIns commands_;
  fs::path agent_;
  const fs::path home_ = dir_ / "home";
  const fs::path ini_ = dir_ / "cfg" / "velmora_updater.ini";
  const fs::path game_ = dir_ / "Game";
};

}  // namespace

TEST_F(WatchAgent, ALastingResetIsActedOnInEveryCycleAnIntervalApart) {
  write_file(game_ / "data.win", "the game's own chapter select");
  write_file(game_ / "chapter1_windows" / "data.win", "chapter one, untranslated");
  write_file(ini_, "[VELMORA]\nvel_version = 2.0\n");
  game_running(true);
  // On Windows the recovery window opens for real (Wine draws it whatever
  // the environment says) and holds the updater mutex: the player closes it.
  testing_support::MessageBoxUser player("Обновление перевода от Velmora",
                                         testing_support::MessageBoxUser::Answer::close);
  const auto started = std::chrono::steady_clock::now();
  ChildProcess agent(watch_args(game_), agent_env());

  // On Windows the kill also waits until the player has closed the second
  // window: killed while Wine is still starting it, the window's process is
  // left behind half started, for good, with the test's output open.
  ASSERT_TRUE(wait_until(
      [&] { return count(log_messages(game_), "Открываю") >= 2 && (!windows() || player.texts().size() >= 2); }, 30s))
      << testing::PrintToString(log_messages(game_));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  agent.kill_hard();

  // Two cycles: the reset is not remembered, so it is acted on again after a
  // full pause of 3 s (the smallest interval) plus the 0.5 s after the kill.
  EXPECT_GE(elapsed, 3500ms);
  const std::string report =
      "Обнаружен сброс перевода: отсутствует маркер перевода; изменены: ch1, ch_sel; "
      "изменилась установленная версия перевода";
  const auto messages = log_messages(game_);
  ASSERT_GE(messages.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 5),
            (std::vector<std::string>{start_line(game_), report, "Открываю мастер восстановления перевода", report,
                                      "Открываю мастер восстановления перевода"}));
  EXPECT_EQ(count(messages, "Сбой цикла"), 0u) << "the recovery window started";
  const Calls kills = kill_calls();
  ASSERT_GE(kills.size(), 4u);
  const Calls expected_kills = windows()
                                   ? Calls{{"/F", "/IM", "DELTARUNE.exe"}, {"/F", "/IM", "deltarune_original.exe"}}
                                   : Calls{{"-x", "DELTARUNE.exe"}, {"-x", "deltarune_original.exe"}};
  EXPECT_EQ(Calls(kills.begin(), kills.begin() + 2), expected_kills);
  EXPECT_EQ(Calls(kills.begin() + 2, kills.begin() + 4), expected_kills);
  // The state is left alone while the change lasts.
  EXPECT_NE(read_file(agent_state_path(game_)).find("\"1.0\""), std::string::npos);
}

TEST_F(WatchAgent, TheGameFolderGoneTheDeployedAgentRemovesItselfAfterTheSecondCycle) {
  // The agent as the task starts it: the agent home's own executable.
  const fs::path deployed = agent_home() / agent_.filename();
  fs::create_directories(agent_home());
  fs::copy_file(agent_, deployed);
  fs::remove_all(game_);
  std::vector<std::string> args = watch_args(game_, "0");
  args[0] = platform::utf8(deployed);
  const auto started = std::chrono::steady_clock::now();
  ChildProcess agent(args, agent_env());

  const std::optional<int> code = exit_within(agent, 30s);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_EQ(code, 0);
  EXPECT_GE(elapsed, 3s) << "the first miss only counts; the second follows a full pause";
  EXPECT_FALSE(fs::exists(game_)) << "the log is written into an existing game folder only";
  if (!windows()) {
    EXPECT_FALSE(fs::exists(agent_home())) << "the running executable and its folder are deleted at once";
    EXPECT_TRUE(commands_.calls_of("schtasks").empty()) << "there is no task off Windows";
  } else {
    // The running executable and its folder go at the next restart. The task
    // is deleted last and never ended: ending it would end this agent first.
    EXPECT_EQ(commands_.calls_of("schtasks"),
              (Calls{{"/Query", "/FO", "CSV", "/NH"}, {"/Delete", "/TN", agent_task_name(game_), "/F"}}));
  }
  EXPECT_TRUE(list_calls().empty()) << "a missing game is never looked for in the process list";
}

TEST_F(WatchAgent, AnAgentStartedFromElsewhereForAMissingGameKeepsItselfAndTheAgentHome) {
  // Any copy of the executable (here one outside the agent home, as the
  // update client in a game folder is) may be started with --watch.
  write_file(agent_home() / agent_.filename(), "the deployed copy");
  fs::remove_all(game_);
  ChildProcess agent(watch_args(game_, "0"), agent_env());

  ASSERT_EQ(exit_within(agent, 30s), 0);
  EXPECT_TRUE(fs::exists(agent_));
  EXPECT_EQ(read_file(agent_home() / agent_.filename()), "the deployed copy");
  EXPECT_FALSE(fs::exists(game_));
  if (windows()) {
    EXPECT_EQ(commands_.calls_of("schtasks"), (Calls{{"/Delete", "/TN", agent_task_name(game_), "/F"}}));
  } else {
    EXPECT_TRUE(commands_.calls_of("schtasks").empty());
  }
}

TEST_F(WatchAgent, SelfRemovalWithoutAHomeFolderDeletesNoRelativeFolder) {
  // No home folder at all: the agent home would be relative to the working folder.
  const fs::path cwd = dir_ / "cwd";
  const fs::path relative_home = windows() ? cwd / "Velmora" : cwd / ".local" / "share" / "Velmora";
  write_file(relative_home / "keep.txt", "not the agent's");
  // The game gone from a folder that is still there, so the log can tell.
  fs::remove_all(game_);
  fs::create_directories(game_);
  ProgramOptions o = agent_env();
  o.env["HOME"] = std::nullopt;
  o.env["LOCALAPPDATA"] = std::nullopt;
  o.env["USERPROFILE"] = std::nullopt;
  o.working_dir = cwd;
  ChildProcess agent(watch_args(game_), o);

  ASSERT_EQ(exit_within(agent, 30s), 0);
  EXPECT_TRUE(fs::exists(relative_home / "keep.txt"));
  EXPECT_EQ(log_messages(game_).back(), "Игра не найдена — служба удаляет себя");
}
