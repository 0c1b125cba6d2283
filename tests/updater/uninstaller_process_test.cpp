// The executable started under the uninstaller's file name, as a user starts
// it: under a virtual X display (the test runs inside xvfb-run), its dialogs
// answered with the keyboard through xdotool. pkill is a recording stand-in.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/text.h"
#include "support/command_stand_ins.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "updater/wrapper/executable_mark.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The number of visible windows titled like the uninstaller's boxes.
int boxes_shown() {
  auto r = run_program({VELMORA_XDOTOOL, "search", "--onlyvisible", "--name", "Удаление перевода Velmora"});
  int n = 0;
  for (char c : r.out) n += c == '\n';
  return n;
}

// Generous: a loaded machine may take long to start a Qt program under Xvfb.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// What the program said when it ended before its box showed, for the failure message.
std::string ended_early(std::future<testing_support::ProgramResult>& run) {
  if (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return "; the program still runs";
  const auto result = run.get();
  return "; the program ended with " + std::to_string(result.exit_code) + ": " + result.err;
}

void press(const char* key) { run_program({VELMORA_XDOTOOL, "key", key}); }

}  // namespace

TEST(UninstallerProcess, ReturnTwiceUninstallsAndTheExecutableDeletesItself) {
  TempDir dir;
  testing_support::CommandStandIns commands;
  const fs::path game = dir / "game";
  const fs::path self = game / "velmora-uninstaller";
  write_file(game / "data.win", "translated");
  write_file(game / "data.orig.win", "original");
  write_file(game / "DELTARUNE.exe", "velmora updater " + std::string(updater::SYSTEM_EXECUTABLE_MARK));
  write_file(game / "deltarune_original.exe", "game launcher");
  write_file(game / "ru_data.json", "{}");
  write_file(dir / "home" / ".local" / "share" / "Velmora" / "velmora-agent", "agent");
  fs::copy_file(VELMORA_UPDATER_TESTKEY, self);

  testing_support::ProgramOptions o;
  o.env = {{"HOME", (dir / "home").string()},
           {"VELMORA_INI_PATH", (dir / "s.ini").string()},
           {"QT_QPA_PLATFORM", std::nullopt}};
  auto run = std::async(std::launch::async, [&] { return run_program({self.string()}, o); });

  ASSERT_TRUE(wait_until([] { return boxes_shown() >= 1; })) << "the confirmation box did not show" << ended_early(run);
  EXPECT_TRUE(fs::exists(game / "data.orig.win"));  // nothing done before the answer
  press("Return");
  ASSERT_TRUE(wait_until([&] { return !fs::exists(game / "data.orig.win") && boxes_shown() >= 1; }))
      << "the result box did not show" << ended_early(run);
  EXPECT_TRUE(fs::exists(self));  // still there while the result box shows
  press("Return");
  ASSERT_EQ(run.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_EQ(run.get().exit_code, 0);

  EXPECT_FALSE(fs::exists(self));
  EXPECT_EQ(read_file(game / "data.win"), "original");
  EXPECT_EQ(read_file(game / "DELTARUNE.exe"), "game launcher");
  EXPECT_FALSE(fs::exists(game / "ru_data.json"));
  EXPECT_FALSE(fs::exists(dir / "home" / ".local" / "share" / "Velmora"));
  EXPECT_EQ(read_file(dir / "s.ini"), "[VELMORA]\nvel_version = 0\nvel_latest_version = 0\nvel_request_patch = 0\n\n");
  EXPECT_EQ(commands.calls(), (std::vector<std::vector<std::string>>{{"pkill", "-x", "velmora-agent"}}));
}

TEST(UninstallerProcess, EscapeChangesNothingAndKeepsTheExecutable) {
  TempDir dir;
  testing_support::CommandStandIns commands;
  const fs::path game = dir / "game";
  const fs::path self = game / "velmora-uninstaller";
  write_file(game / "data.win", "translated");
  write_file(game / "data.orig.win", "original");
  fs::copy_file(VELMORA_UPDATER_TESTKEY, self);
  testing_support::ProgramOptions o;
  o.env = {{"HOME", (dir / "home").string()},
           {"VELMORA_INI_PATH", (dir / "s.ini").string()},
           {"QT_QPA_PLATFORM", std::nullopt}};
  auto run = std::async(std::launch::async, [&] { return run_program({self.string(), "--install-dir", game.string()}, o); });
  ASSERT_TRUE(wait_until([] { return boxes_shown() >= 1; })) << "the confirmation box did not show" << ended_early(run);
  press("Escape");
  ASSERT_EQ(run.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_EQ(run.get().exit_code, 0);
  EXPECT_TRUE(fs::exists(self));
  EXPECT_EQ(read_file(game / "data.win"), "translated");
  EXPECT_EQ(read_file(game / "data.orig.win"), "original");
  EXPECT_FALSE(fs::exists(dir / "s.ini"));
  EXPECT_TRUE(commands.calls().empty());
}
