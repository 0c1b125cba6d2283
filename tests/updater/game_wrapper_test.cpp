// The launcher wrapper's loop with a stand-in for the game's own launcher; the
// window is the one seam (the real window runs in the end-to-end test).

#include <gtest/gtest.h>

#include "platform/text.h"
#include "support/builds_server.h"
#include "support/message_boxes.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "test_host.h"
#include "update_protocol/settings.h"
#include "updater/wrapper/game_wrapper.h"

namespace fs = std::filesystem;
using testing_support::action;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The game's own launcher: a stand-in that records each run, then does `more`.
void write_launcher(const fs::path& game, std::vector<std::string> more) {
  more.insert(more.begin(), testing_support::action({"append", "runs.txt", "run"}));
  testing_support::install_stand_in(game / "deltarune_original.exe", more);
}

}  // namespace

TEST(GameWrapper, PassesTheGameExitCodeThroughWithoutARequest) {
  TempDir dir;
  const updater::Host host = testing_support::test_host(platform::current_os(), {}, dir / "s.ini");
  write_launcher(dir / "game", {action({"cwd", "cwd.txt"}), action({"exit", "3"})});
  updater::BuildsUrls urls;
  urls.versions_url = "http://127.0.0.1:" + std::to_string(testing_support::refused_port()) + "/versions";
  int windows = 0;
  const int code = updater::run_game_wrapper(urls, dir / "game", host,
                                             [&](const updater::BuildsUrls&, const fs::path&, const updater::Host&) {
                                               ++windows;
                                               return false;
                                             });
  EXPECT_EQ(code, 3);  // the failed version check did not keep the game from starting
  EXPECT_EQ(windows, 0);
  EXPECT_EQ(read_file(dir / "game" / "runs.txt"), "run\n");
  EXPECT_EQ(read_file(dir / "game" / "cwd.txt"), platform::utf8(dir / "game") + "\n");
}

TEST(GameWrapper, PendingRequestOpensTheWindowAndRelaunchRunsTheGameAgain) {
  TempDir dir;
  const fs::path ini = dir / "s.ini";
  const updater::Host host = testing_support::test_host(platform::current_os(), {}, ini);
  // Checks are off: the builds server must not be asked before a game start.
  testing_support::BuildsServer server(dir / "builds");
  write_file(ini, "[VELMORA]\nvel_disable_update_checks = 1\n");
  // The first two runs ask for a patch.
  write_launcher(
      dir / "game",
      {action({"if_lines_at_most", "runs.txt", "2"}),
       action({"write", platform::utf8(ini), "[VELMORA]\\nvel_disable_update_checks = 1\\nvel_request_patch = 1\\n"}),
       action({"exit", "5"})});
  updater::BuildsUrls urls;
  urls.versions_url = server.url("versions");
  std::vector<bool> answers = {true, false};  // start the game again, then close
  std::size_t windows = 0;
  const int code = updater::run_game_wrapper(urls, dir / "game", host,
                                             [&](const updater::BuildsUrls&, const fs::path&, const updater::Host&) {
                                               // The request is cleared before the window opens.
                                               EXPECT_EQ(host.settings.read_ini_value("vel_request_patch"), "0");
                                               return answers.at(windows++);
                                             });
  EXPECT_EQ(code, 0);  // ended after a window
  EXPECT_EQ(windows, 2u);
  EXPECT_EQ(read_file(dir / "game" / "runs.txt"), "run\nrun\n");
  EXPECT_EQ(server.count("/versions"), 0u);
}

TEST(GameWrapper, MissingOriginalLauncherEndsWith1) {
  TempDir dir;
  const updater::Host host = testing_support::test_host(platform::current_os());
  fs::create_directories(dir / "game");
  // Windows tells the user in a message box; someone has to close it.
  testing_support::MessageBoxUser user("Обновление перевода от Velmora");
  updater::BuildsUrls urls;
  EXPECT_EQ(updater::run_game_wrapper(urls, dir / "game", host,
                                      [](const updater::BuildsUrls&, const fs::path&, const updater::Host&) {
                                        ADD_FAILURE() << "no window without a launcher";
                                        return false;
                                      }),
            1);
  if (platform::current_os() == platform::Os::windows) {
    ASSERT_EQ(user.texts().size(), 1u);
    EXPECT_NE(user.texts()[0].find("deltarune_original.exe"), std::string::npos) << user.texts()[0];
  }
}
