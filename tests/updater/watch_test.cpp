// One watch cycle and the loop, in this process: the system commands are the
// recording stand-ins on PATH, the running executable is a stand-in too (the
// recovery window and the launcher comparison), and the loop's clock is a
// seam, so no test waits an interval.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/named_mutex.h"
#include "platform/system.h"
#include "platform/text.h"
#include "support/command_stand_ins.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/translation_marker.h"
#include "updater/agent/watch.h"
#include "updater/entry/options.h"
#include "updater/entry/single_instance.h"
#include "updater/patch/game_lock.h"
#include "updater/wrapper/executable_mark.h"
#include "updater/wrapper/launcher_swap.h"

#include "agent_log.h"
#include "test_host.h"

namespace fs = std::filesystem;
using agent_testing::log_messages;
using namespace std::chrono_literals;
using namespace updater;
using platform::Os;
using testing_support::CommandStandIns;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::wait_until;
using testing_support::write_file;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// The marker text inside is what the cycle looks for in the chapter-select file. The length
// matters as well: the read-count test adds `TRANSLATED.size()` to the bytes it expects.
const std::string TRANSLATED = "head velmora_translation_version tail";
// The two kills of one reset, in the order they must be issued. Tests compare whole call lists, so
// swapping the names or adding a third kill fails them.
const Calls TASKKILL_BOTH = {{"/F", "/IM", "DELTARUNE.exe"}, {"/F", "/IM", "deltarune_original.exe"}};

// Thrown from a sleep hook to get out of `run_watch`, which would otherwise keep cycling. An error
// inside a cycle is caught and logged there, so the hook between cycles is the place to throw it.
struct StopLoop {};

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::clear_marker_cache();
    const fs::path bin = commands_.bin();
    const fs::path stand_in = find_pgrep(bin);
    self_ = dir_ / "agent" / ("velmora-agent" + stand_in.extension().string());
    fs::create_directories(self_.parent_path());
    fs::copy_file(stand_in, self_);
    host_.self = self_;
    host_.clock.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
    host_.agent.remove_self = [this](const Host&, const fs::path& g) { removed_.push_back(g); };
    game_running(true);
  }
  void TearDown() override { detail::clear_marker_cache(); }

  // The stand-in as installed, ".exe" on Windows.
  static fs::path find_pgrep(const fs::path& bin) {
    // Compares the stem, so both "pgrep" and "pgrep.exe" match.
    for (const auto& e : fs::directory_iterator(bin)) {
      if (e.path().stem() == "pgrep") return e.path();
    }
    // Reached when no entry matched. The path then names no file, and `copy_file` in `SetUp`
    // throws instead of letting the test go on without an executable.
    return bin / "pgrep";
  }

  // The two tools answer differently: tasklist by whether its output names the process, pgrep by
  // its exit code, 0 for a match and 1 for none. Both are set together so that a test may switch
  // `host_.os` without calling this again.
  void game_running(bool running) {
    commands_.set_output("tasklist", running ? "\r\nDELTARUNE.exe                 4242 Console    1    512 000 K\r\n"
                                             : "INFO: No tasks are running which match the specified criteria.\r\n");
    commands_.set_exit("pgrep", running ? 0 : 1);
  }

  // A translated game of the Windows layout with its baseline for version 1.0.
  fs::path make_game(const std::string& name) {
    const fs::path game = dir_ / name;
    write_file(game / "data.win", TRANSLATED);
    write_file(game / "chapter1_windows" / "data.win", "chapter one");
    write_file(game / "chapter3_windows" / "data.win", "chapter three");
    fs::copy_file(self_, game / "DELTARUNE.exe");
    host_.settings.write_ini_values({{"vel_version", "1.0"}});
    rebase(game);
    return game;
  }
  static void rebase(const fs::path& game) {
    write_agent_state(game, "1.0", compute_target_hashes(game, "win"), platform::current_os());
  }

  // The recovery window is started without waiting for it, so a call may appear here a little
  // after `watch_once` returns. Tests that expect one poll for it.
  Calls recovery_calls() const { return commands_.calls_of("velmora-agent"); }

  TempDir dir_;
  CommandStandIns commands_;
  fs::path self_;
  Host host_ = testing_support::test_host(Os::windows, {}, dir_ / "cfg" / "velmora_updater.ini");
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<fs::path> removed_;
};

}  // namespace

TEST_F(Watch, EachResetReasonAloneAndAllInTheirOrder) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& game)> change;
    const char* reasons;  // nullptr: nothing happens
  };
  const auto untranslate = [](const fs::path& g) { write_file(g / "data.win", "the game's own chapter select"); };
  const auto replace_launcher = [](const fs::path& g) { write_file(g / "DELTARUNE.exe", "the game's own launcher"); };
  const auto change_ch1 = [](const fs::path& g) {
    write_file(g / "chapter1_windows" / "data.win", "patched by the game");
  };
  const auto new_version = [this](const fs::path&) { host_.settings.write_ini_values({{"vel_version", "2.0"}}); };
  const Row rows[] = {
      {"all is well", [](const fs::path&) {}, nullptr},
      {"marker missing",
       [&](const fs::path& g) {
         untranslate(g);
         rebase(g);
       },
       "отсутствует маркер перевода"},
      {"launcher replaced", replace_launcher, "заменён запускающий файл"},
      {"one target changed", change_ch1, "изменены: ch1"},
      {"targets sorted by code point",
       [](const fs::path& g) {
         write_file(g / "chapter3_windows" / "data.win", "new three");
         write_file(g / "data.win", TRANSLATED + " and more");
       },
       "изменены: ch3, ch_sel"},
      {"installed version changed", new_version, "изменилась установленная версия перевода"},
      {"all four",
       [&](const fs::path& g) {
         untranslate(g);
         replace_launcher(g);
         change_ch1(g);
         new_version(g);
       },
       "отсутствует маркер перевода; заменён запускающий файл; изменены: ch1, ch_sel; "
       "изменилась установленная версия перевода"},
      {"chapter select deleted", [](const fs::path& g) { fs::remove(g / "data.win"); },
       "отсутствует маркер перевода; изменены: ch_sel"},
      {"no chapter select and nothing changed: launcher and version do not count",
       [&](const fs::path& g) {
         fs::remove(g / "data.win");
         rebase(g);
         replace_launcher(g);
         new_version(g);
       },
       nullptr},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path game = make_game("game" + std::to_string(n++));
    row.change(game);
    const std::size_t recoveries = recovery_calls().size();
    const std::size_t kills = commands_.calls_of("taskkill").size();
    sleeps_.clear();

    watch_once(game, host_);

    if (!row.reasons) {
      EXPECT_EQ(log_messages(game), std::vector<std::string>{});
      EXPECT_EQ(commands_.calls_of("taskkill").size(), kills);
      EXPECT_EQ(sleeps_.size(), 0u);
      continue;
    }
    EXPECT_EQ(log_messages(game), (std::vector<std::string>{std::string("Обнаружен сброс перевода: ") + row.reasons,
                                                            "Открываю мастер восстановления перевода"}));
    const Calls kill_calls = commands_.calls_of("taskkill");
    EXPECT_EQ(Calls(kill_calls.begin() + static_cast<std::ptrdiff_t>(kills), kill_calls.end()), TASKKILL_BOTH);
    EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{500ms});
    ASSERT_TRUE(wait_until([&] { return recovery_calls().size() == recoveries + 1; }, 10s));
    EXPECT_EQ(recovery_calls().back(), (std::vector<std::string>{"--recover", "--install-dir", platform::utf8(game)}));
  }
  // The process list was asked once per cycle: the first name was a hit.
  EXPECT_EQ(commands_.calls_of("tasklist").size(), std::size(rows));
  for (const auto& call : commands_.calls_of("tasklist")) {
    EXPECT_EQ(call, (std::vector<std::string>{"/FI", "IMAGENAME eq DELTARUNE.exe", "/NH"}));
  }
}

TEST_F(Watch, AGameThatDoesNotRunCostsNoFileRead) {
  for (Os os : {Os::windows, Os::other}) {
    SCOPED_TRACE(os == Os::windows ? "tasklist" : "pgrep");
    host_.os = os;
    const fs::path game = make_game(os == Os::windows ? "win" : "other");
    write_file(game / "data.win", "untranslated, and the baseline would move");
    // An old state without stats: any file test would rewrite it.
    const std::string old_state = "{\"version\": \"1.0\", \"targets\": {\"ch_sel\": \"00\"}}";
    write_file(agent_state_path(game), old_state);
    game_running(false);
    const auto marker_files = detail::marker_reads().files;

    watch_once(game, host_);

    EXPECT_EQ(detail::marker_reads().files, marker_files);
    EXPECT_EQ(testing_support::read_file(agent_state_path(game)), old_state);
    EXPECT_EQ(log_messages(game), std::vector<std::string>{});
  }
  EXPECT_EQ(commands_.calls_of("tasklist"), (Calls{{"/FI", "IMAGENAME eq DELTARUNE.exe", "/NH"},
                                                   {"/FI", "IMAGENAME eq deltarune_original.exe", "/NH"}}));
  EXPECT_EQ(commands_.calls_of("pgrep"), (Calls{{"-x", "DELTARUNE.exe"}, {"-x", "deltarune_original.exe"}}));
  EXPECT_TRUE(commands_.calls_of("taskkill").empty());
  EXPECT_TRUE(commands_.calls_of("pkill").empty());
  EXPECT_TRUE(recovery_calls().empty());
}

TEST_F(Watch, AFailingFileTestLogsOneLineAndDoesNothing) {
  const fs::path game = make_game("game");
  // The chapter-select file became a folder: its size cannot be read.
  fs::remove(game / "data.win");
  fs::create_directory(game / "data.win");

  watch_once(game, host_);

  const auto messages = log_messages(game);
  ASSERT_EQ(messages.size(), 1u) << testing::PrintToString(messages);
  EXPECT_EQ(messages[0].rfind("Не удалось проверить файлы перевода: ", 0), 0u) << messages[0];
  EXPECT_TRUE(commands_.calls_of("taskkill").empty());
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(recovery_calls().empty());
}

TEST_F(Watch, MacFindsAndClosesTheGameWithPgrepAndPkill) {
  host_.os = Os::macos;
  const fs::path game = dir_ / "Resources";
  write_file(game / "game.ios", "the game's own chapter select");
  write_file(game / "chapter3_mac" / "game.ios", "three");

  watch_once(game, host_);

  EXPECT_EQ(log_messages(game), (std::vector<std::string>{"Обнаружен сброс перевода: отсутствует маркер перевода",
                                                          "Открываю мастер восстановления перевода"}));
  EXPECT_EQ(commands_.calls_of("pgrep"), (Calls{{"-x", "DELTARUNE"}}));
  EXPECT_EQ(commands_.calls_of("pkill"), (Calls{{"-x", "DELTARUNE"}}));
  EXPECT_TRUE(commands_.calls_of("tasklist").empty());
  EXPECT_TRUE(wait_until([&] { return recovery_calls().size() == 1; }, 10s));
}

TEST_F(Watch, TheRecoveryWindowStartsInTheGameFolder) {
  const fs::path game = make_game("game");
  write_file(game / "DELTARUNE.exe", "the game's own launcher");
  // A relative record file lands in each program's working folder: the
  // commands write beside the test, the recovery window into the game folder.
  const fs::path here = dir_ / "here";
  fs::create_directories(here);
  const fs::path previous = fs::current_path();
  fs::current_path(here);
  // The window is started without waiting: its line is there once it has run
  // (the file may exist a moment before the line is in it).
  const std::string recovery_line = "velmora-agent\t--recover\t--install-dir\t" + platform::utf8(game) + "\n";
  {
    ScopedEnv relative("VELMORA_RECORD_FILE", "calls.txt");
    watch_once(game, host_);
    EXPECT_TRUE(wait_until([&] { return testing_support::read_file(game / "calls.txt") == recovery_line; }, 10s))
        << testing_support::read_file(game / "calls.txt");
  }
  fs::current_path(previous);
  EXPECT_NE(testing_support::read_file(here / "calls.txt").find("taskkill\t/F\t/IM\tDELTARUNE.exe\n"),
            std::string::npos);

  const platform::ProcessSpec command = detail::recovery_command(game, self_, Os::windows);
  EXPECT_EQ(command.program, self_);
  EXPECT_EQ(command.working_dir, game);
  EXPECT_EQ(detail::recovery_command(game, self_, Os::macos).creation_flags, 0u);
}

TEST_F(Watch, TheIntervalIsAtLeastThreeSecondsAndTheFirstCycleRunsAtOnce) {
  struct Row {
    const char* name;
    int requested;
    int effective;
  };
  const int by_default = parse_args({"velmora", "--watch"}).options->interval;
  const Row rows[] = {
      {"one", 1, 3}, {"zero", 0, 3}, {"negative", -4, 3}, {"not given", by_default, 5}, {"ten", 10, 10}};
  game_running(false);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path game = make_game("game" + std::to_string(n++));
    const std::size_t asked = commands_.calls_of("tasklist").size();
    host_.clock.sleep = [&](std::chrono::milliseconds d) {
      // The first cycle ran before the first pause.
      EXPECT_EQ(commands_.calls_of("tasklist").size(), asked + 2);
      sleeps_.push_back(d);
      throw StopLoop{};
    };
    sleeps_.clear();
    EXPECT_THROW(run_watch(row.requested, game, host_), StopLoop);
    EXPECT_EQ(log_messages(game),
              std::vector<std::string>{"Служба Velmora запущена (интервал " + std::to_string(row.effective) +
                                       "с, папка " + platform::utf8(game) + ")"});
    EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{std::chrono::seconds(row.effective)});
  }
}

TEST_F(Watch, TheGameMissingTwiceInARowRemovesTheAgent) {
  const fs::path game = dir_ / "game";
  fs::create_directories(game);
  game_running(false);
  // Absent, present, absent, absent: one present cycle resets the count.
  const std::vector<bool> present_after_sleep = {true, false, false};
  host_.clock.sleep = [&](std::chrono::milliseconds d) {
    sleeps_.push_back(d);
    if (sleeps_.size() > present_after_sleep.size()) throw StopLoop{};
    if (present_after_sleep[sleeps_.size() - 1]) {
      write_file(game / "DELTARUNE.exe", "launcher");
    } else {
      fs::remove(game / "DELTARUNE.exe");
    }
  };

  EXPECT_EQ(run_watch(3, game, host_), 0);

  EXPECT_EQ(sleeps_.size(), 3u);
  EXPECT_EQ(removed_, std::vector<fs::path>{game});
  EXPECT_EQ(commands_.calls_of("tasklist").size(), 2u) << "only the present cycle asked";
  const auto messages = log_messages(game);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "Игра не найдена — служба удаляет себя");
}

TEST_F(Watch, AnErrorInACycleIsLoggedAndTheLoopGoesOn) {
  const fs::path game = make_game("game");
  write_file(game / "data.win", "the game's own chapter select");
  // The kill command is not on PATH: every cycle fails at the kill.
  for (const auto& e : fs::directory_iterator(commands_.bin())) {
    if (e.path().stem() == "taskkill") fs::remove(e.path());
  }
  ScopedEnv path("PATH", platform::utf8(commands_.bin()));
  host_.clock.sleep = [&](std::chrono::milliseconds d) {
    sleeps_.push_back(d);
    if (sleeps_.size() == 2) throw StopLoop{};
  };

  EXPECT_THROW(run_watch(3, game, host_), StopLoop);

  // The reset is reported in both cycles; the same failure only once.
  const std::string report = "Обнаружен сброс перевода: отсутствует маркер перевода; изменены: ch_sel";
  EXPECT_EQ(log_messages(game),
            (std::vector<std::string>{"Служба Velmora запущена (интервал 3с, папка " + platform::utf8(game) + ")",
                                      report, "Сбой цикла: команда не найдена: taskkill", report}));
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{3s, 3s}));
  EXPECT_TRUE(recovery_calls().empty());
}

TEST(ResetReasons, TheWatchMutexNameIgnoresLetterCase) {
  // The names differ in the case of Latin and Cyrillic letters alike, so folding ASCII only would
  // not pass.
  EXPECT_EQ(watch_mutex_name(platform::path_from_utf8("/Games/Дельта")),
            watch_mutex_name(platform::path_from_utf8("/games/дельта")));
  const std::wstring name = watch_mutex_name("/games/deltarune");
  // The prefix has 19 characters and the part derived from the folder 8, so the name is 27 long
  // whatever the length of the path.
  ASSERT_EQ(name.size(), std::wstring(L"Local\\VelmoraWatch_").size() + 8);
  EXPECT_EQ(name.rfind(L"Local\\VelmoraWatch_", 0), 0u);
}

TEST_F(Watch, AnOpenUpdaterWindowKeepsTheCycleIdleWithoutAskingTheProcessList) {
  if (platform::current_os() != Os::windows) GTEST_SKIP() << "the updater mutex exists on Windows only";
  const fs::path game = make_game("game");
  write_file(game / "data.win", "the game's own chapter select");
  const SingleInstance window;
  ASSERT_FALSE(window.already_running);

  watch_once(game, host_);

  EXPECT_EQ(log_messages(game), std::vector<std::string>{});
  EXPECT_TRUE(commands_.calls_of("tasklist").empty());
  EXPECT_TRUE(commands_.calls_of("taskkill").empty());
}

TEST_F(Watch, ASecondAgentForTheSameFolderInAnotherLetterCaseEndsAtOnce) {
  if (platform::current_os() != Os::windows) GTEST_SKIP() << "one agent per folder is a Windows rule (named mutex)";
  const fs::path game = make_game("Game");
  const platform::NamedMutex first(watch_mutex_name(dir_ / "GAME"));
  host_.clock.sleep = [](std::chrono::milliseconds) { throw StopLoop{}; };

  EXPECT_EQ(run_watch(3, game, host_), 0);

  EXPECT_EQ(log_messages(game), std::vector<std::string>{});
  EXPECT_TRUE(commands_.calls_of("tasklist").empty());
}

TEST_F(Watch, AnUnchangedRunningCycleReadsNoFileOnWindowsAndAMovedLauncherIsReadAgain) {
  detail::clear_launcher_cache();
  const fs::path game = make_game("game");
  const fs::path launcher = game / "DELTARUNE.exe";
  const std::uint64_t executable = fs::file_size(self_);
  // Every byte that the marker and launcher tests read in this process.
  const auto bytes_read = [] { return detail::marker_reads().bytes + detail::launcher_reads().bytes; };
  const auto cycle_reads = [&] {
    const std::uint64_t before = bytes_read();
    watch_once(game, host_);
    return bytes_read() - before;
  };

  // The first cycle searches the chapter-select file and hashes the launcher
  // and the agent; the second, with nothing moved, reads nothing.
  EXPECT_EQ(cycle_reads(), TRANSLATED.size() + 2 * executable);
  EXPECT_EQ(cycle_reads(), 0u);
  EXPECT_EQ(log_messages(game), std::vector<std::string>{});

  // The same bytes with a new time: read again, still this system's.
  platform::set_last_write_ns(launcher, platform::last_write_ns(launcher) + 3'600'000'000'000);
  EXPECT_EQ(cycle_reads(), 2 * executable);
  EXPECT_EQ(cycle_reads(), 0u);
  EXPECT_EQ(log_messages(game), std::vector<std::string>{});

  // Another launcher of the same size, written now (an hour before the kept
  // time): both hashed, then the launcher searched for the system's mark.
  std::string other = testing_support::read_file(launcher);
  other.back() = static_cast<char>(other.back() ^ 1);
  write_file(launcher, other);
  EXPECT_EQ(cycle_reads(), 3 * executable);
  EXPECT_EQ(log_messages(game), (std::vector<std::string>{"Обнаружен сброс перевода: заменён запускающий файл",
                                                          "Открываю мастер восстановления перевода"}));
  EXPECT_TRUE(wait_until([&] { return recovery_calls().size() == 1; }, 10s));
  detail::clear_launcher_cache();
}

// Another build of the system in place of the launcher (an older one, after
// the agent home received a newer one) is no game update: no recovery, and
// the copies become this build; the game's own launcher kept aside stays.
TEST_F(Watch, AnotherBuildOfTheSystemAsTheLauncherIsRefreshedNotTakenForAReset) {
  detail::clear_launcher_cache();
  const fs::path game = make_game("game");
  write_file(game / "deltarune_original.exe", "the game's own launcher");
  const std::string older_build = "an older build " + std::string(SYSTEM_EXECUTABLE_MARK);
  write_file(game / "DELTARUNE.exe", older_build);
  write_file(game / "update.exe", older_build);

  watch_once(game, host_);
  EXPECT_TRUE(recovery_calls().empty());
  EXPECT_EQ(log_messages(game),
            std::vector<std::string>{"Запускающий файл заменён текущей версией программы перевода"});
  const std::string self = testing_support::read_file(self_);
  EXPECT_EQ(testing_support::read_file(game / "DELTARUNE.exe"), self);
  EXPECT_EQ(testing_support::read_file(game / "update.exe"), self);
  EXPECT_EQ(testing_support::read_file(game / "deltarune_original.exe"), "the game's own launcher");

  // While another writer holds the game folder, the copies wait for a later cycle.
  write_file(game / "DELTARUNE.exe", older_build);
  {
    const GameFolderLock held = GameFolderLock::take(game, GameWriter::update, host_);
    watch_once(game, host_);
  }
  EXPECT_EQ(testing_support::read_file(game / "DELTARUNE.exe"), older_build);
  EXPECT_TRUE(recovery_calls().empty());
  detail::clear_launcher_cache();
}

TEST_F(Watch, AFailureThatRepeatsIsLoggedAgainOnlyWhenItChangesAfterAGoodCycleOrAfterAnHour) {
  const fs::path game = make_game("game");
  // A target that became a folder: its size cannot be read, and the
  // failure's text names it.
  const auto block = [&](const fs::path& target) {
    fs::remove_all(target);
    fs::create_directory(target);
  };
  const auto heal = [&](const fs::path& target, const std::string& content) {
    fs::remove_all(target);
    write_file(target, content);
  };
  const fs::path root = game / "data.win";
  const fs::path ch1 = game / "chapter1_windows" / "data.win";
  struct Row {
    const char* name;
    int minute;                    // the loop's clock at this cycle
    std::function<void()> before;  // the files of this cycle
    bool logged;                   // a failure line is written in this cycle
  };
  const Row rows[] = {
      {"first failure", 0, [&] { block(root); }, true},
      {"same text ten minutes on", 10, [] {}, false},
      {"same text 59 minutes after it was logged", 59, [] {}, false},
      {"same text an hour after it was logged", 60, [] {}, true},
      {"another text", 61,
       [&] {
         heal(root, TRANSLATED);
         block(ch1);
       },
       true},
      {"a good cycle", 62,
       [&] {
         heal(ch1, "chapter one");
         rebase(game);
       },
       false},
      {"the first text again after the good cycle", 63, [&] { block(root); }, true},
  };
  const auto failure_lines = [&] {
    std::vector<std::string> lines;
    for (const std::string& m : log_messages(game)) {
      if (m.rfind("Не удалось проверить файлы перевода: ", 0) == 0) lines.push_back(m);
    }
    return lines;
  };
  std::chrono::steady_clock::time_point now{};
  const auto enter = [&](std::size_t cycle) {
    rows[cycle].before();
    now = std::chrono::steady_clock::time_point(std::chrono::minutes(rows[cycle].minute));
  };
  std::vector<std::size_t> lines_after;  // failure lines at the end of each cycle
  host_.clock.now = [&] { return now; };
  host_.clock.sleep = [&](std::chrono::milliseconds) {
    lines_after.push_back(failure_lines().size());
    if (lines_after.size() == std::size(rows)) throw StopLoop{};
    enter(lines_after.size());
  };
  enter(0);

  EXPECT_THROW(run_watch(3, game, host_), StopLoop);

  ASSERT_EQ(lines_after.size(), std::size(rows));
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(rows[k].name);
    EXPECT_EQ(lines_after[k] - (k == 0 ? 0 : lines_after[k - 1]), rows[k].logged ? 1u : 0u);
  }
  const auto lines = failure_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_NE(lines[2], lines[0]);
  EXPECT_NE(lines[2].find("chapter1_windows"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], lines[0]);
  EXPECT_TRUE(commands_.calls_of("taskkill").empty());
}

// The self-removal's steps, recorded in one list: the commands it runs (the
// seam that stands for schtasks) and its deletions. Wine's schtasks has no
// /Query (nor /End or /Run), so the task list of a real Windows is played by
// the seam here.
class SelfRemovalSteps : public ::testing::Test {
 protected:
  Host removal(Os os, const fs::path& self, const std::string& task_list, int query_exit = 0) {
    Host env = testing_support::test_host(os, home_);
    env.self = self;
    env.run = [this, task_list, query_exit](std::string_view name, const std::vector<std::string>& args) {
      std::vector<std::string> step{std::string(name)};
      step.insert(step.end(), args.begin(), args.end());
      steps_.push_back(step);
      platform::CapturedRun run;
      if (args.front() == "/Query") {
        run.exit_code = query_exit;
        run.output = task_list;
      }
      return run;
    };
    env.files.delete_self = [this](const Host&, const fs::path& p) {
      steps_.push_back({"delete at restart", platform::utf8(p)});
    };
    env.files.remove_tree = [this](const Host&, const fs::path& p) {
      steps_.push_back({"remove tree", platform::utf8(p)});
      return true;
    };
    return env;
  }

  TempDir dir_;
  const fs::path home_ = dir_ / "LocalAppData" / "Velmora";
  const fs::path game_ = dir_ / "Game";
  std::vector<std::vector<std::string>> steps_;
};

TEST_F(SelfRemovalSteps, NeverEndsItselfAndRemovesTheSharedHomeOnlyWithTheLastTask) {
  const fs::path deployed_win = home_ / "velmora-agent.exe";
  const fs::path deployed_other = home_ / "velmora-agent";
  const fs::path elsewhere = dir_ / "Game copy" / "update.exe";
  for (const fs::path& p : {deployed_win, deployed_other, elsewhere}) write_file(p, "agent");
  const std::string own = agent_task_name(game_);
  const std::string other = std::string(AGENT_TASK_PREFIX) + (own.back() == '0' ? "00000001" : "00000000");
  const std::vector<std::string> query = {"schtasks", "/Query", "/FO", "CSV", "/NH"};
  const std::vector<std::string> mark = {"delete at restart", platform::utf8(deployed_win)};
  const std::vector<std::string> remove_home = {"remove tree", platform::utf8(home_)};
  const std::vector<std::string> delete_task = {"schtasks", "/Delete", "/TN", own, "/F"};
  const std::string own_row = "\"\\" + own + "\",\"N/A\",\"Выполняется\"\r\n";
  const std::string other_row = "\"\\" + other + "\",\"N/A\",\"Готово\"\r\n";
  struct Row {
    const char* name;
    Os os;
    fs::path self;
    std::string task_list;
    int query_exit;
    std::vector<std::vector<std::string>> steps;
  };
  const Row rows[] = {
      {"deployed, the last task",
       Os::windows,
       deployed_win,
       own_row + "\r\n\"\\Microsoft\\Windows\\Defrag\\ScheduledDefrag\",\"N/A\",\"Готово\"\r\n",
       0,
       {query, mark, remove_home, delete_task}},
      {"deployed, another game folder's task remains",
       Os::windows,
       deployed_win,
       own_row + other_row,
       0,
       {query, delete_task}},
      {"deployed, the task list cannot be had", Os::windows, deployed_win, "", 1, {query, delete_task}},
      {"another copy (the update client)", Os::windows, elsewhere, own_row, 0, {delete_task}},
      {"deployed, no tasks off Windows",
       Os::other,
       deployed_other,
       "",
       0,
       {{"delete at restart", platform::utf8(deployed_other)}, remove_home}},
      {"another copy off Windows", Os::other, elsewhere, "", 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    steps_.clear();
    uninstall_agent_self(game_, removal(row.os, row.self, row.task_list, row.query_exit));
    EXPECT_EQ(steps_, row.steps);
    for (const auto& step : steps_) EXPECT_NE(step.at(1), "/End") << "ending the task ends this agent";
  }
}

TEST_F(SelfRemovalSteps, WhatSchtasksCouldNotDoIsLoggedAndTheHomeIsKept) {
  const fs::path deployed = home_ / "velmora-agent.exe";
  write_file(deployed, "agent");
  fs::create_directories(game_);  // the game gone from a folder that is still there
  Host env = removal(Os::windows, deployed, "");
  env.run = [this](std::string_view name, const std::vector<std::string>& args) -> platform::CapturedRun {
    steps_.push_back({std::string(name), args.front()});
    throw std::runtime_error("Не найдена команда schtasks");
  };

  uninstall_agent_self(game_, env);

  EXPECT_EQ(steps_, (std::vector<std::vector<std::string>>{{"schtasks", "/Query"}, {"schtasks", "/Delete"}}));
  EXPECT_EQ(log_messages(game_), (std::vector<std::string>{"Папка агента оставлена: Не найдена команда schtasks",
                                                           "Не удалось удалить задачу «" + agent_task_name(game_) +
                                                               "»: Не найдена команда schtasks"}));
}

TEST_F(SelfRemovalSteps, AHomeThatIsNoAbsolutePathIsNeverTheAgents) {
  // Without LOCALAPPDATA and a home folder the agent home is relative.
  Host env = removal(Os::other, "velmora-agent", "");
  env.agent_home = "Velmora";
  uninstall_agent_self(game_, env);
  EXPECT_TRUE(steps_.empty());
}
