/*
 * Checks the per-platform tables of data files, backups and process names, the decision whether a
 * game folder holds the game, the start of the game, and the place of the settings file. The
 * tables are compared as plain paths under a folder that is not created here, while presence and
 * launching run on real files in a TempDir. game_present answers yes or no; game_presence also
 * separates a game that is gone from a folder that could not be examined, giving the reason in its
 * error. updater_ini_path receives the system, an environment lookup and the home folder as
 * arguments, so the rules of foreign systems can be tested too, and the last test ties it to
 * real_host.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "platform/text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update_protocol/settings.h"
#include "updater/entry/real_host.h"
#include "updater/patch/game_layout.h"
#include "updater/patch/settings_location.h"

namespace fs = std::filesystem;
using namespace updater;
using testing_support::TempDir;
using testing_support::write_file;

// The vectors are compared whole, so order counts as well as content. The uninstall tests take
// targets by index, with 0 as ch_sel and 1 as ch1 on Windows; the macOS table has no ch1, so index
// 1 means ch3 there.
TEST(PlatformTargets, BothTablesInOrderWithoutChapterTwo) {
  const fs::path g = "/games/DELTARUNE";
  PlatformTargets win = platform_targets(g, "win");
  EXPECT_EQ(win.patch_filename, "data.win.json");
  EXPECT_EQ(win.output_suffix, ".win");
  std::vector<PatchTarget> expected_win = {
      {"ch_sel", g / "data.win", g / "data.orig.win"},
      {"ch1", g / "chapter1_windows" / "data.win", g / "chapter1_windows" / "data.orig.win"},
      {"ch3", g / "chapter3_windows" / "data.win", g / "chapter3_windows" / "data.orig.win"},
      {"ch4", g / "chapter4_windows" / "data.win", g / "chapter4_windows" / "data.orig.win"},
      {"ch5", g / "chapter5_windows" / "data.win", g / "chapter5_windows" / "data.orig.win"},
  };
  EXPECT_EQ(win.targets, expected_win);

  PlatformTargets mac = platform_targets(g, "mac");
  EXPECT_EQ(mac.patch_filename, "data.mac.json");
  EXPECT_EQ(mac.output_suffix, ".ios");
  std::vector<PatchTarget> expected_mac = {
      {"ch_sel", g / "game.ios", g / "game.orig.ios"},
      {"ch3", g / "chapter3_mac" / "game.ios", g / "chapter3_mac" / "game.orig.ios"},
      {"ch4", g / "chapter4_mac" / "game.ios", g / "chapter4_mac" / "game.orig.ios"},
      {"ch5", g / "chapter5_mac" / "game.ios", g / "chapter5_mac" / "game.orig.ios"},
  };
  EXPECT_EQ(mac.targets, expected_mac);

  // Linux takes the Windows layout.
  EXPECT_EQ(platform_targets(g, platform::platform_id()).targets, expected_win);
  EXPECT_EQ(root_target(g, platform::platform_id()), g / "data.win");
  EXPECT_EQ(root_target(g, "mac"), g / "game.ios");
  // An install puts the updater at DELTARUNE.exe and keeps the game's own launcher as
  // deltarune_original.exe, so on this layout either name can be a running process.
  EXPECT_EQ(game_process_names(platform::platform_id()),
            (std::vector<std::string>{"DELTARUNE.exe", "deltarune_original.exe"}));
  EXPECT_EQ(game_process_names("mac"), (std::vector<std::string>{"DELTARUNE"}));
}

TEST(GamePresent, DecidedByDataFilesExecutableOrLauncher) {
  struct Row {
    const char* name;
    const char* platform;
    std::vector<const char*> entries;  // relative to the bundle's Resources folder's parent
    bool present;
  };
  // The game folder is "<tmp>/Contents/Resources"; the macOS executable lies in "<tmp>/Contents/MacOS".
  const Row rows[] = {
      {"empty folder", "win", {}, false},
      {"only the moved-aside launcher", "win", {"Resources/deltarune_original.exe"}, true},
      {"data files gone, executable still there", "win", {"Resources/DELTARUNE.exe"}, true},
      {"a chapter data file", "win", {"Resources/chapter4_windows/data.win"}, true},
      {"a backup does not count", "win", {"Resources/data.orig.win"}, false},
      {"chapter two is not a target", "win", {"Resources/chapter2_windows/data.win"}, false},
      {"mac data file", "mac", {"Resources/chapter3_mac/game.ios"}, true},
      {"mac executable beside the game folder", "mac", {"MacOS/DELTARUNE"}, true},
      {"mac launcher moved aside in MacOS does not count", "mac", {"MacOS/DELTARUNE_original"}, false},
      {"mac launcher moved aside in the game folder", "mac", {"Resources/DELTARUNE_original"}, true},
      {"a folder of that name counts", "win", {"Resources/data.win/"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh folder for each row: a file left by an earlier row could otherwise make a later one
    // count as present.
    TempDir dir;
    const fs::path game = dir / "Contents" / "Resources";
    fs::create_directories(game);
    for (const char* e : row.entries) {
      std::string entry = e;
      // A trailing slash asks for a folder, anything else becomes a small file. Entries must not
      // be empty, because back() on an empty string is undefined.
      if (entry.back() == '/') {
        fs::create_directories(dir / "Contents" / entry);
      } else {
        write_file(dir / "Contents" / entry, "x");
      }
    }
    EXPECT_EQ(game_present(game, row.platform), row.present);
    // In these rows the folder and its parent exist and can be listed, so the answer is certain:
    // missing is the exact opposite of present and no error is given.
    const GamePresence presence = game_presence(game, row.platform);
    EXPECT_EQ(presence.missing, !row.present);
    EXPECT_EQ(presence.error, "");
  }
  TempDir dir;
  EXPECT_FALSE(game_present(dir / "missing", "win"));
}

TEST(GamePresence, GoneOnlyWhenTheParentIsListedAndEveryEntryIsReportedNotFound) {
  TempDir dir;
  {
    SCOPED_TRACE("the game folder deleted, its parent still there");
    // Taken while "Games" does not exist yet, though checked only at the end of the block.
    // Creating the folder before this call would turn the uncertain answer into a plain "missing".
    const GamePresence presence = game_presence(dir / "Games" / "DELTARUNE", "win");
    fs::create_directories(dir / "Games");
    EXPECT_TRUE(game_presence(dir / "Games" / "DELTARUNE", "win").missing);
    EXPECT_EQ(game_presence(dir / "Games" / "DELTARUNE", "win").error, "");
    // Before the parent existed it could not be listed: a drive that is not
    // attached yet looks the same.
    EXPECT_FALSE(presence.missing);
    EXPECT_NE(presence.error.find(platform::utf8(dir / "Games")), std::string::npos) << presence.error;
  }
  {
    SCOPED_TRACE("the parent cannot be listed: a file stands in its place");
    write_file(dir / "Library", "not a folder");
    // The path runs through a regular file, so listing the parent fails. That proves nothing about
    // the game, hence an error and not "missing".
    const GamePresence presence = game_presence(dir / "Library" / "DELTARUNE", "win");
    EXPECT_FALSE(presence.missing);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(presence.error.rfind("не удалось открыть папку ", 0), 0u) << presence.error;
  }
  if (testing_support::symlinks_supported()) {
    SCOPED_TRACE("an entry that cannot be looked at: a link loop in its path");
    const fs::path game = dir / "Loop" / "DELTARUNE";
    fs::create_directories(game);
    // The link's target is its own name, relative to the folder it lies in, so resolving
    // chapter1_windows/data.win never ends and fails with something other than "not found". One
    // such entry is enough to withhold the verdict that the game is gone.
    fs::create_directory_symlink("chapter1_windows", game / "chapter1_windows");
    const GamePresence presence = game_presence(game, "win");
    EXPECT_FALSE(presence.missing);
    EXPECT_EQ(presence.error.rfind("не удалось проверить ", 0), 0u) << presence.error;
  }
}

// ---- starting the game ------------------------------------------------------

#include <chrono>

#include "platform/text.h"
#include "support/stand_in.h"
#include "support/wait_until.h"
#include "updater/patch/install.h"

TEST(LaunchGame, StartsTheExecutableInTheGameFolder) {
  TempDir dir;
  const fs::path game = dir / "game";
  // A stand-in executable that records where it ran.
  testing_support::install_stand_in(game / "DELTARUNE.exe", {testing_support::action({"cwd", "started.txt"})});
  launch_game(game, WINDOWS_LAYOUT);
  // Started without waiting: its line shows up when it has run.
  const std::string expected = platform::utf8(game) + "\n";
  // The whole line with its newline is compared, so a file that is still being written does not
  // end the wait early.
  EXPECT_TRUE(testing_support::wait_until([&] { return testing_support::read_file(game / "started.txt") == expected; },
                                          std::chrono::seconds(10)))
      << testing_support::read_file(game / "started.txt");
}

TEST(LaunchGame, MissingExecutableIsNamedInFull) {
  TempDir dir;
  for (const char* platform : {"win", "mac"}) {
    SCOPED_TRACE(platform);
    const fs::path game = dir / "Contents" / "Resources";
    // Nothing is created on disk. For macOS the executable is sought beside the game folder: from
    // Contents/Resources up to Contents, then down into MacOS.
    const fs::path expected =
        std::string(platform) == "mac" ? dir / "Contents" / "MacOS" / "DELTARUNE" : game / "DELTARUNE.exe";
    try {
      launch_game(game, platform);
      FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Не найден файл игры: " + expected.string());
    }
  }
}

// A non-empty VELMORA_INI_PATH decides first, with a leading ~ replaced by the home folder:
// "~/cfg/s" becomes "/home/player/cfg/s". Next, Windows uses a non-empty LOCALAPPDATA and macOS
// its Application Support folder; what remains, including Windows without LOCALAPPDATA, falls back
// to .deltarune under home.
TEST(UpdaterIniPath, LocationRulesInOrder) {
  using platform::Os;
  const fs::path home = "/home/player";
  struct Row {
    const char* name;
    Os os;
    std::map<std::string, std::string> env;
    fs::path expected;
  };
  const Row rows[] = {
      {"explicit path wins everywhere",
       Os::windows,
       {{"VELMORA_INI_PATH", "/x/s.ini"}, {"LOCALAPPDATA", "/l"}},
       "/x/s.ini"},
      {"explicit path with ~", Os::other, {{"VELMORA_INI_PATH", "~/cfg/s"}}, "/home/player/cfg/s"},
      {"explicit path that is only ~", Os::other, {{"VELMORA_INI_PATH", "~"}}, "/home/player"},
      {"empty explicit path is unset",
       Os::windows,
       {{"VELMORA_INI_PATH", ""}, {"LOCALAPPDATA", "/l"}},
       "/l/DELTARUNE/velmora_updater.ini"},
      {"windows local app data", Os::windows, {{"LOCALAPPDATA", "/l"}}, "/l/DELTARUNE/velmora_updater.ini"},
      {"windows without local app data",
       Os::windows,
       {{"LOCALAPPDATA", ""}},
       "/home/player/.deltarune/velmora_updater.ini"},
      {"macos",
       Os::macos,
       {{"LOCALAPPDATA", "/l"}},
       "/home/player/Library/Application Support/com.quillfen.deltarune/velmora_updater.ini"},
      {"other systems ignore local app data",
       Os::other,
       {{"LOCALAPPDATA", "/l"}},
       "/home/player/.deltarune/velmora_updater.ini"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Keeps an absent variable (nullopt) apart from one set to an empty string, so the rows can
    // show that both are treated as unset.
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = row.env.find(std::string(name));
      if (it == row.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(updater_ini_path(row.os, env, home), row.expected);
  }
}

TEST(UpdaterIniPath, TheProfileFolderComesThroughWithItsOwnLetters) {
  // A Russian user's profile: on Windows the narrow environment holds it in
  // code page 1251; the path must still be the folder itself.
  TempDir dir;
  const std::string local = platform::utf8(dir / platform::path_from_utf8("Игрок & co") / "AppData" / "Local");
  // An explicit path set on the test machine would win inside real_host and disagree with the
  // lookup below, which reports that variable as unset. Both overrides must still be alive when
  // real_host is called.
  testing_support::ScopedEnv no_explicit("VELMORA_INI_PATH", std::nullopt);
  testing_support::ScopedEnv profile("LOCALAPPDATA", local);
  // Hands over the UTF-8 text directly, bypassing the process environment, so the expected path
  // cannot suffer from a narrow conversion that real_host might make.
  const auto env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return local;
    return std::nullopt;
  };
  const fs::path expected = updater_ini_path(platform::current_os(), env, platform::home_dir());
  // The running process's host finds it through the real environment.
  EXPECT_EQ(real_host().settings.path, expected);
  // Only on Windows does the path lead into the temporary folder. Elsewhere LOCALAPPDATA is
  // ignored and the path lies under the real home folder, so the write must stay inside this
  // branch or it would change the player's own settings.
  if (platform::current_os() == platform::Os::windows) {
    EXPECT_EQ(expected, platform::path_from_utf8(local) / "DELTARUNE" / "velmora_updater.ini");
    update_protocol::SettingsFile{expected}.write_ini_values({{"vel_version", "7"}});
    EXPECT_EQ(testing_support::read_file(expected), testing_support::native_lines("[VELMORA]\nvel_version = 7\n\n"));
  }
}
