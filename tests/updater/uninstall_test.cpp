// The uninstall's steps on real folders: every step in order, one line per
// failure and the rest still done, the forceful tree removal and the
// launcher restore on both layouts. The agent's task removal, the agent stop,
// the waits and the delete-at-restart requests are recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "support/host_program.h"
#include "support/locked_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/patch/install_record.h"
#include "updater/patch/game_layout.h"
#include "updater/patch/verdict.h"
#include "updater/uninstall/uninstall.h"
#include "updater/wrapper/executable_mark.h"

#include "test_host.h"

namespace fs = std::filesystem;
using namespace updater;
using platform::Os;
using testing_support::LockedFile;
using testing_support::native_lines;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using Lines = std::vector<std::string>;

namespace {

fs::path u8path(const std::string& s) { return platform::path_from_utf8(s); }

class Uninstall : public ::testing::Test {
 protected:
  Uninstall() : game_(dir_ / u8path("Игры/DELTARUNE")), ini_path_(dir_ / "settings" / "velmora_updater.ini") {
    fs::create_directories(game_);
    env_.agent.remove_task = [this](const Host&, const fs::path& game) {
      removed_tasks_.push_back(game);
      return 1;  // the exit status is not looked at
    };
    env_.agent.kill = [this](const Host&) { ++kills_; };
    env_.clock.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d.count()); };
    env_.files.delete_at_restart = [this](const fs::path& p) {
      marked_.push_back(p);
      return true;
    };
  }

  // A translated folder as an update leaves it: backups of two targets, the
  // launcher swapped, the extra files, the agent folder and the agent home.
  void make_installed() {
    InstallRecord record;
    record.version = "2.0";
    for (const auto& t : platform_targets(game_, "win").targets) {
      if (t.name != "ch_sel" && t.name != "ch1") continue;
      write_file(t.target, "translated " + t.name);
      write_file(t.backup, "original " + t.name);
      fs::last_write_time(t.backup, old_time_);
      InstallRecord::Target entry;
      entry.name = t.name;
      entry.installed.push_back({sha256_file(t.target), fs::file_size(t.target), platform::last_write_ns(t.target)});
      entry.backup = RecordedFile{sha256_file(t.backup), fs::file_size(t.backup), platform::last_write_ns(t.backup)};
      record.targets.push_back(entry);
    }
    write_install_record(game_, record);
    write_file(game_ / "DELTARUNE.exe", "velmora updater " + std::string(updater::SYSTEM_EXECUTABLE_MARK));
    write_file(game_ / "deltarune_original.exe", "game launcher");
    for (const char* f : {"ru_data.json", "velmora_translation_version.json", "update.exe"}) write_file(game_ / f, f);
    write_file(agent_dir(game_) / "agent_state.json", "{}");
    write_file(agent_dir(game_) / "bin" / "win" / "patcher.exe", "patcher");
    write_file(env_.agent_home / "velmora-agent", "agent");
    write_file(ini_path_,
               "[Game]\na = 1\n[VELMORA]\nvel_version = 2.0\nvel_latest_version = 2.0\n"
               "vel_request_patch = 1\nvel_disable_update_checks = 1\n");
  }

  TempDir dir_;
  const fs::path game_, ini_path_;
  Host env_ = testing_support::test_host(Os::other, dir_ / "home" / "Velmora", ini_path_);
  std::vector<fs::path> removed_tasks_, marked_;
  int kills_ = 0;
  std::vector<long long> sleeps_;
  // Whole seconds: MinGW's library sets file times in whole seconds.
  const fs::file_time_type old_time_ =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 100));
};

}  // namespace

TEST_F(Uninstall, EveryStepDoneInOrderLeavesTheGameAsItWas) {
  make_installed();
  EXPECT_EQ(do_uninstall(game_, true, env_), Lines{});

  EXPECT_EQ(removed_tasks_, std::vector<fs::path>{game_});
  EXPECT_EQ(kills_, 1);
  EXPECT_EQ(sleeps_, std::vector<long long>{1000});
  for (const auto& t : platform_targets(game_, "win").targets) {
    if (t.name != "ch_sel" && t.name != "ch1") continue;
    SCOPED_TRACE(t.name);
    EXPECT_EQ(read_file(t.target), "original " + t.name);
    EXPECT_EQ(fs::last_write_time(t.target), old_time_);
    EXPECT_FALSE(fs::exists(t.backup));
  }
  EXPECT_EQ(read_file(game_ / "DELTARUNE.exe"), "game launcher");
  EXPECT_FALSE(fs::exists(game_ / "deltarune_original.exe"));
  for (const char* f : {"ru_data.json", "velmora_translation_version.json", "update.exe"}) {
    EXPECT_FALSE(fs::exists(game_ / f)) << f;
  }
  EXPECT_FALSE(fs::exists(agent_dir(game_)));
  EXPECT_FALSE(fs::exists(env_.agent_home));
  EXPECT_TRUE(marked_.empty());
  // One write of the three keys; everything else of the file kept.
  EXPECT_EQ(read_file(ini_path_), native_lines("[Game]\na = 1\n\n[VELMORA]\nvel_version = 0\nvel_latest_version = 0\n"
                                               "vel_request_patch = 0\nvel_disable_update_checks = 1\n\n"));
  EXPECT_FALSE(fs::exists(ini_path_.string() + ".tmp"));

  // A second uninstall finds nothing to do and reports nothing.
  EXPECT_EQ(do_uninstall(game_, true, env_), Lines{});
  EXPECT_EQ(read_file(game_ / "DELTARUNE.exe"), "game launcher");
}

TEST_F(Uninstall, EachFailureGivesItsLineAndTheRestStillHappens) {
  make_installed();
  const auto targets = platform_targets(game_, "win").targets;
  const PatchTarget& ch_sel = targets[0];
  const PatchTarget& ch1 = targets[1];
  ASSERT_EQ(ch1.name, "ch1");
  write_file(env_.agent_home / "logs" / "agent-held.log", "held");
  std::optional<LockedFile> held_target(std::in_place, ch_sel.target);
  LockedFile held_agent(env_.agent_home / "logs" / "agent-held.log");
  if (!held_target->locked() || !held_agent.locked()) GTEST_SKIP() << "files cannot be locked here";
  env_.agent.remove_task = [](const Host&, const fs::path&) -> int {
    throw std::runtime_error("schtasks не запускается");
  };
  env_.agent.kill = [](const Host&) { throw std::runtime_error("taskkill не запускается"); };
  // The launcher cannot be put back: a folder stands in its place.
  fs::remove(game_ / "DELTARUNE.exe");
  write_file(game_ / "DELTARUNE.exe" / "inside", "x");

  const Lines lines = do_uninstall(game_, true, env_);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Служба: schtasks не запускается");
  EXPECT_EQ(lines[1], "Остановка агента: taskkill не запускается");
  EXPECT_TRUE(lines[2].starts_with("Восстановление ch_sel: ")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("Восстановление запускающего файла: ")) << lines[3];
  EXPECT_EQ(lines[4], "Агент будет полностью удалён после перезагрузки компьютера.");

  // The failed target keeps its backup; the next target was restored.
  held_target.reset();  // a locked file cannot even be read on Windows
  EXPECT_EQ(read_file(ch_sel.target), "translated ch_sel");
  EXPECT_EQ(read_file(ch_sel.backup), "original ch_sel");
  EXPECT_EQ(read_file(ch1.target), "original ch1");
  EXPECT_FALSE(fs::exists(ch1.backup));
  // The failed stop skips its wait; the agent home had six attempts.
  EXPECT_EQ(sleeps_, (std::vector<long long>{500, 500, 500, 500, 500, 500}));
  EXPECT_FALSE(fs::exists(game_ / "ru_data.json"));
  EXPECT_FALSE(fs::exists(agent_dir(game_)));
  EXPECT_EQ(env_.settings.current_version(), "0");
}

TEST_F(Uninstall, WithoutAgentRemovalTheAgentIsLeftAloneAndASettingsFileIsMade) {
  EXPECT_EQ(do_uninstall(game_, false, env_), Lines{});
  EXPECT_TRUE(removed_tasks_.empty());
  EXPECT_EQ(kills_, 0);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(read_file(ini_path_),
            native_lines("[VELMORA]\nvel_version = 0\nvel_latest_version = 0\nvel_request_patch = 0\n\n"));
}

TEST_F(Uninstall, FailedSettingsResetAndExtraFileHaveTheirLines) {
  make_installed();
  // Both cannot be done: a folder where the settings file's temporary file
  // goes, and a folder with content named like an extra file.
  fs::remove(game_ / "update.exe");
  write_file(game_ / "update.exe" / "inside", "x");
  fs::remove(ini_path_);
  write_file(ini_path_ / "inside", "x");
  const Lines lines = do_uninstall(game_, true, env_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Удаление update.exe: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Сброс настроек: ")) << lines[1];
  EXPECT_FALSE(fs::exists(game_ / "ru_data.json"));
}

TEST_F(Uninstall, AgentHomeThatIsNoAbsolutePathIsNeverDeleted) {
  // No LOCALAPPDATA and no home folder: "Velmora" relative to the current folder.
  env_.agent_home = "Velmora";
  const fs::path here = fs::current_path();
  fs::current_path(dir_.path());
  write_file(dir_ / "Velmora" / "someone else's.txt", "keep");
  const Lines lines = do_uninstall(game_, true, env_);
  fs::current_path(here);
  EXPECT_EQ(lines, Lines{"Удаление агента: папка агента не определена: Velmora"});
  EXPECT_EQ(read_file(dir_ / "Velmora" / "someone else's.txt"), "keep");
}

TEST_F(Uninstall, MacLayoutRestoresEveryOriginalWithMode755AndDeletesUpdate) {
  env_.os = Os::macos;
  const fs::path macos = game_.parent_path() / "MacOS";
  write_file(macos / "DELTARUNE", "velmora updater");
  write_file(macos / "DELTARUNE_original", "game");
  write_file(macos / "helper_original", "helper");
  write_file(macos / "keep.txt", "keep");
  fs::permissions(macos / "DELTARUNE_original", fs::perms(0600), fs::perm_options::replace);
  write_file(game_ / "update", "client");
  write_file(game_ / "update.exe", "not ours on a Mac");
  EXPECT_EQ(do_uninstall(game_, true, env_), Lines{});
  EXPECT_EQ(read_file(macos / "DELTARUNE"), "game");
  if (platform::current_os() != Os::windows) {  // Windows keeps no execute bits
    EXPECT_EQ(fs::status(macos / "DELTARUNE").permissions() & fs::perms::all, fs::perms(0755));
  }
  EXPECT_EQ(read_file(macos / "helper"), "helper");
  EXPECT_FALSE(fs::exists(macos / "DELTARUNE_original"));
  EXPECT_EQ(read_file(macos / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(game_ / "update"));
  EXPECT_TRUE(fs::exists(game_ / "update.exe"));
}

TEST_F(Uninstall, RestoreLauncherOnWindowsLayout) {
  restore_original_executable(game_, Os::windows);  // nothing to restore: nothing happens
  EXPECT_FALSE(fs::exists(game_ / "DELTARUNE.exe"));
  write_file(game_ / "DELTARUNE.exe", "velmora updater " + std::string(updater::SYSTEM_EXECUTABLE_MARK));
  write_file(game_ / "deltarune_original.exe", "game launcher");
  restore_original_executable(game_, Os::windows);
  EXPECT_EQ(read_file(game_ / "DELTARUNE.exe"), "game launcher");
  EXPECT_FALSE(fs::exists(game_ / "deltarune_original.exe"));
}

TEST_F(Uninstall, ResistingTreeOnWindowsIsMarkedForRestartDeepestFirst) {
  const fs::path home = env_.agent_home;
  write_file(home / "velmora-agent.exe", "agent");
  write_file(home / "a" / "b" / "held.log", "held");
  LockedFile held(home / "a" / "b" / "held.log");
  if (!held.locked()) GTEST_SKIP() << "files cannot be locked here";
  env_.os = Os::windows;
  EXPECT_FALSE(remove_tree_forcefully(home, env_));
  EXPECT_EQ(sleeps_.size(), 6u);
  EXPECT_EQ(marked_, (std::vector<fs::path>{home / "a" / "b" / "held.log", home / "a" / "b", home / "a", home}));
  EXPECT_FALSE(fs::exists(home / "velmora-agent.exe"));
}

TEST_F(Uninstall, TreeThatGoesAtOnceNeedsNoWaitAndAMissingOneIsDone) {
  write_file(env_.agent_home / "x" / "y", "z");
  EXPECT_TRUE(remove_tree_forcefully(env_.agent_home, env_));
  EXPECT_TRUE(remove_tree_forcefully(env_.agent_home, env_));
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(marked_.empty());
}

TEST_F(Uninstall, SelfDeleteAtOnceOffWindowsNeverFailing) {
  const fs::path self = dir_ / "velmora-uninstaller";
  write_file(self, "exe");
  schedule_self_delete(self, Os::other);
  EXPECT_FALSE(fs::exists(self));
  schedule_self_delete(self, Os::other);  // already gone: fine
  // Administrator rights are a Windows question (Wine answers yes).
  if (platform::current_os() != Os::windows) {
    EXPECT_FALSE(is_admin_nt());
  }
}

namespace {

// The file that a game update leaves, and one of the system's outputs.
const std::string GAME_UPDATE = "game's own v2 ";
const std::string TRANSLATED = "translated ";

}  // namespace

// A backup goes back only over the file that the system installed: after a
// game update the game's newer file stays and the stale backup goes. The
// install record tells them apart whatever became of the settings file and
// the agent state; without it the baseline does; where nothing can tell,
// both files stay and a line says so.
TEST_F(Uninstall, StaleBackupsNeverGoOverNewerGameFiles) {
  enum class After { original_back, game_file_kept, both_kept };
  struct Row {
    const char* name;
    std::function<void(const PatchTarget&)> after_install;
    After after;
  };
  const auto game_update = [](const PatchTarget& t) { write_file(t.target, GAME_UPDATE + t.name); };
  const auto without_record = [&] { fs::remove(agent_dir(game_) / "install_record.json"); };
  const std::vector<Row> rows = {
      {"still the installed file", [](const PatchTarget&) {}, After::original_back},
      {"the game replaced it", game_update, After::game_file_kept},
      {"the game replaced it, the settings file is lost and the agent state is too large",
       [&](const PatchTarget& t) {
         game_update(t);
         fs::remove(ini_path_);
         write_file(agent_state_path(game_), std::string(MAX_AGENT_STATE_BYTES + 1, ' '));
       },
       After::game_file_kept},
      {"no record: the baseline of the installed version differs",
       [&](const PatchTarget& t) {
         without_record();
         game_update(t);
       },
       After::game_file_kept},
      {"no record, and the baseline has no hash for it",
       [&](const PatchTarget& t) {
         without_record();
         game_update(t);
         write_agent_state(game_, "2.0", {}, platform::current_os());
       },
       After::both_kept},
      {"an earlier build's unfinished install names it",
       [&](const PatchTarget& t) {
         write_file(t.target, TRANSLATED + "v3 " + t.name);
         write_file(
             agent_dir(game_) / "install_record.json",
             R"({"version": "3.0", "targets": {"ch_sel": {"backup_first": false}, "ch1": {"backup_first": false}}})");
       },
       After::original_back},
      {"the target is gone", [](const PatchTarget& t) { fs::remove(t.target); }, After::original_back},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make_installed();
    const PatchTarget ch1 = platform_targets(game_, "win").targets[1];
    write_file(ini_path_, "[VELMORA]\nvel_version = 2.0\n");
    write_agent_state(game_, "2.0", compute_target_hashes(game_, "win"), platform::current_os());
    row.after_install(ch1);
    const std::string changed = fs::exists(ch1.target) ? read_file(ch1.target) : "";
    const Lines lines = do_uninstall(game_, true, env_);
    switch (row.after) {
      case After::original_back:
        EXPECT_EQ(lines, Lines{});
        EXPECT_EQ(read_file(ch1.target), "original ch1");
        EXPECT_FALSE(fs::exists(ch1.backup));
        break;
      case After::game_file_kept:
        EXPECT_EQ(lines, Lines{});
        EXPECT_EQ(read_file(ch1.target), GAME_UPDATE + "ch1");
        EXPECT_FALSE(fs::exists(ch1.backup));
        break;
      case After::both_kept: {
        // Neither target can be told (no marker in this chapter select
        // either): nothing is put back, and what a second attempt needs stays.
        const PatchTarget ch_sel = platform_targets(game_, "win").targets[0];
        EXPECT_EQ(lines, (Lines{"Восстановление ch_sel: " + undecidable_message(ch_sel),
                                "Восстановление ch1: " + undecidable_message(ch1), std::string(NOTHING_RESTORED)}));
        EXPECT_EQ(read_file(ch1.target), changed);
        EXPECT_EQ(read_file(ch1.backup), "original ch1");
        EXPECT_EQ(read_file(ch_sel.target), "translated ch_sel");
        EXPECT_TRUE(fs::exists(agent_dir(game_)));
        EXPECT_TRUE(fs::exists(env_.agent_home));
        EXPECT_EQ(env_.settings.current_version(), "2.0");
        continue;
      }
    }
    EXPECT_EQ(read_file(game_ / "data.win"), "original ch_sel");
  }
}

// The launcher goes back only over a copy of the system's executable (any
// build: they all carry the mark); a launcher that the game updated stays.
TEST_F(Uninstall, LauncherGoesBackOnlyOverTheSystemsExecutable) {
  struct Row {
    const char* name;
    std::optional<std::string> launcher;  // DELTARUNE.exe before; nullopt: missing
    std::string after;
  };
  const std::string ours = "an older build of ours " + std::string(SYSTEM_EXECUTABLE_MARK) + " ...";
  const std::vector<Row> rows = {
      {"a copy of the system's executable", ours, "game launcher v1"},
      {"the game updated its launcher", std::string("game launcher v2"), "game launcher v2"},
      {"no launcher at all", std::nullopt, "game launcher v1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(game_ / "DELTARUNE.exe");
    if (row.launcher) write_file(game_ / "DELTARUNE.exe", *row.launcher);
    write_file(game_ / "deltarune_original.exe", "game launcher v1");
    restore_original_executable(game_, Os::windows);
    EXPECT_EQ(read_file(game_ / "DELTARUNE.exe"), row.after);
    EXPECT_FALSE(fs::exists(game_ / "deltarune_original.exe"));
  }
}

// With no backup to put back, a file that is still translated is reported,
// not passed over as a success.
TEST_F(Uninstall, TranslatedChapterSelectWithoutBackupIsAWarningLine) {
  write_file(game_ / "data.win", "translated\nvelmora_translation_version=2.0\n");
  const Lines lines = do_uninstall(game_, true, env_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Восстановление ch_sel: файл остался переведённым")) << lines[0];
  EXPECT_EQ(read_file(game_ / "data.win"), "translated\nvelmora_translation_version=2.0\n");

  write_file(game_ / "data.win", "the game's own");
  EXPECT_EQ(do_uninstall(game_, true, env_), Lines{});

  // So is a chapter's data file that the install record knows as the
  // system's output, with its backup gone.
  make_installed();
  const PatchTarget ch1 = platform_targets(game_, "win").targets[1];
  fs::remove(ch1.backup);
  const Lines chapter = do_uninstall(game_, true, env_);
  ASSERT_EQ(chapter.size(), 1u);
  EXPECT_TRUE(chapter[0].starts_with("Восстановление ch1: файл остался переведённым")) << chapter[0];
  EXPECT_EQ(read_file(ch1.target), "translated ch1");
  EXPECT_EQ(read_file(game_ / "data.win"), "original ch_sel");
}

// Links in the game folder were not made by the system: a backup, a chapter
// folder or an entry of the agent folder that is a link is not followed, and
// what it points to outside the game stays as it was. A FIFO in place of a
// backup gives an error line instead of hanging the uninstaller.
TEST_F(Uninstall, LinksAndSpecialFilesAreLeftAloneWithALine) {
  if (platform::current_os() == Os::windows) GTEST_SKIP() << "symbolic links and FIFOs are made on POSIX here";
  make_installed();
  const fs::path outside = dir_ / "outside";
  write_file(outside / "secret.txt", "keep me");
  write_file(outside / "chapter" / "data.win", "outside data");
  write_file(outside / "chapter" / "data.orig.win", "outside backup");
  const auto targets = platform_targets(game_, "win").targets;
  // ch_sel: its backup a link to a file outside.
  fs::remove(targets[0].backup);
  fs::create_symlink(outside / "secret.txt", targets[0].backup);
  // ch3: its chapter folder a link to a folder outside.
  fs::create_directory_symlink(outside / "chapter", game_ / "chapter3_windows");
  // ch4: a FIFO in place of its backup.
  write_file(targets[3].target, "translated ch4");
  const auto made =
      testing_support::run_host_program({"/usr/bin/mkfifo", testing_support::host_path(targets[3].backup)});
  ASSERT_EQ(made.exit_code, 0);
  // The agent folder: a link to a folder outside.
  fs::create_directory_symlink(outside, agent_dir(game_) / "elsewhere");

  const Lines lines = do_uninstall(game_, true, env_);
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("Восстановление ch_sel: Ссылка вместо файла или папки игры")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Восстановление ch3: Ссылка вместо файла или папки игры")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("Восстановление ch4: Не обычный файл")) << lines[2];

  EXPECT_EQ(read_file(outside / "secret.txt"), "keep me");
  EXPECT_EQ(read_file(outside / "chapter" / "data.win"), "outside data");
  EXPECT_EQ(read_file(outside / "chapter" / "data.orig.win"), "outside backup");
  EXPECT_EQ(read_file(targets[0].target), "translated ch_sel");
  EXPECT_EQ(fs::symlink_status(targets[0].backup).type(), fs::file_type::symlink);
  EXPECT_EQ(read_file(targets[1].target), "original ch1");  // the others still restored
  EXPECT_FALSE(fs::exists(agent_dir(game_)));
}

TEST_F(Uninstall, TheAgentHomeStaysWhileTheTaskOfAnotherGameFolderRemains) {
  struct Row {
    const char* name;
    std::function<bool(const fs::path&)> others;
    bool home_kept;
    Lines lines;
  };
  const Row rows[] = {
      {"no other task", [](const fs::path&) { return false; }, false, {}},
      {"another game folder's task", [](const fs::path&) { return true; }, true, {}},
      {"the task list cannot be had",
       [](const fs::path&) -> bool {
         throw std::runtime_error("список задач недоступен: команда schtasks /Query завершилась с кодом 1");
       },
       true,
       {"Удаление агента: список задач недоступен: команда schtasks /Query завершилась с кодом 1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make_installed();
    std::vector<fs::path> asked;
    env_.agent.other_tasks_remain = [&](const Host&, const fs::path& game) {
      asked.push_back(game);
      return row.others(game);
    };
    EXPECT_EQ(do_uninstall(game_, true, env_), row.lines);
    EXPECT_EQ(asked, std::vector<fs::path>{game_});
    EXPECT_EQ(fs::exists(env_.agent_home / "velmora-agent"), row.home_kept);
    // The game itself is restored whatever the agent home does.
    EXPECT_EQ(read_file(game_ / "DELTARUNE.exe"), "game launcher");
    EXPECT_FALSE(fs::exists(agent_dir(game_)));
  }
}
