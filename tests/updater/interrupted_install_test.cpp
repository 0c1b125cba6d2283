// The player's untranslated files survive an install that stopped half-way
// and an agent state that cannot be read: recovery keeps every backup it
// cannot prove stale, and a file that the system produced is never patched
// again nor kept as a backup. The sample patcher is the real tool here.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "patch_fixture.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/scoped_env.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/patch/install.h"
#include "updater/patch/install_record.h"
#include "updater/patch/recovery_backups.h"
#include "updater/patch/verdict.h"
#include "updater/window/update_job.h"

namespace fs = std::filesystem;
using patch_testing::json;
using patch_testing::PatchFixture;
using testing_support::read_file;
using testing_support::write_file;

namespace {

const std::string MARKER_LINE = "\nvelmora_translation_version=1.0\n";

// A Windows game folder whose chapter-select patch carries the translation
// marker, with the settings file of the test.
struct Game : PatchFixture {
  Game() {
    write_patch("ch_sel", {{"translation_version", "1.0"}});
    host.settings.write_ini_values({{"vel_version", "0"}});
  }

  // What one application of the patch makes of the untranslated file.
  std::string translated_once(const updater::PatchTarget& t) const {
    return "untranslated " + t.name + " +ru " + t.name + (t.name == "ch_sel" ? MARKER_LINE : "");
  }

  // A complete install of 1.0, as the update job makes it.
  void install() { updater::detail::install_and_record(game, "1.0", build(), release, false, host, nullptr); }

  // Every backup the original and every target translated exactly once.
  void expect_original_backups_and_translated_targets() const {
    for (const auto& t : table.targets) {
      SCOPED_TRACE(t.name);
      EXPECT_EQ(read_file(t.backup), "untranslated " + t.name);
      EXPECT_EQ(read_file(t.target), translated_once(t));
    }
  }
};

// Recovery as the window runs it: stale backups deleted, then the job from
// the build on.
void recover(Game& g) {
  updater::delete_outdated_backups(g.game, g.host);
  updater::detail::install_and_record(g.game, "1.0", g.build(), g.release, true, g.host, nullptr);
}

}  // namespace

// The install stops at its fourth target (killed between that target's
// backup and its replacement): the first three hold the install's output,
// which no baseline describes. Recovery must not take them for a game
// update, whatever the agent state says.
TEST(InterruptedInstall, RecoveryKeepsEveryOriginalAndTranslatesEachTargetOnce) {
  struct Row {
    const char* name;
    std::function<void(Game&)> state;
  };
  const std::vector<Row> rows = {
      {"no agent state", [](Game&) {}},
      {"unreadable agent state", [](Game& g) { write_file(updater::agent_state_path(g.game), "{\"targets\": {"); }},
      {"a baseline of the game's own files",
       [](Game& g) {
         updater::write_agent_state(g.game, "0", updater::compute_target_hashes(g.game, "win"), platform::current_os());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Game g;
    row.state(g);
    const std::vector<updater::PatchedFile> results = g.build();
    updater::detail::record_install(g.game, "1.0", results, g.host);
    updater::install_patched_files({results.begin(), results.begin() + 3}, g.release, g.game, nullptr, g.host);
    platform::copy_file_with_metadata(results[3].target, results[3].backup);

    recover(g);
    g.expect_original_backups_and_translated_targets();
    // The record stays, and knows what is installed now.
    const std::optional<updater::InstallRecord> record = updater::read_install_record(g.game);
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->unreadable);
    EXPECT_EQ(record->version, "1.0");
    const updater::FileVerdicts verdicts(g.game, g.host);
    for (const auto& t : g.table.targets) EXPECT_EQ(verdicts.of(t), updater::Verdict::system_output) << t.name;
    EXPECT_EQ(updater::read_baseline(g.game).version, "1.0");
  }
}

// A complete install, then the game replaced two chapters and the agent state
// became unreadable: the install record still tells the game's new files from
// the system's, so those two lose their outdated backups and are rebuilt from
// the game's files; the others are rebuilt from their backups.
TEST(InterruptedInstall, RecoveryAfterAnUnreadableAgentStateTakesTheGamesNewFiles) {
  Game g;
  g.install();
  g.expect_original_backups_and_translated_targets();
  write_file(g.target("ch3").target, "game's own v2 ch3");
  write_file(g.target("ch5").target, "game's own v2 ch5");
  write_file(updater::agent_state_path(g.game), "\xFF\xFE not a state");

  EXPECT_EQ(updater::delete_outdated_backups(g.game, g.host), (std::vector<std::string>{"ch3", "ch5"}));
  updater::detail::install_and_record(g.game, "1.0", g.build(), g.release, true, g.host, nullptr);
  for (const auto& t : g.table.targets) {
    SCOPED_TRACE(t.name);
    const bool updated = t.name == "ch3" || t.name == "ch5";
    const std::string original = updated ? "game's own v2 " + t.name : "untranslated " + t.name;
    EXPECT_EQ(read_file(t.backup), original);
    EXPECT_EQ(read_file(t.target), original + " +ru " + t.name + (t.name == "ch_sel" ? MARKER_LINE : ""));
  }
}

// With a readable, current baseline, a target that the game replaced loses its
// stale backup and is rebuilt from the game's new file; the others keep theirs.
TEST(InterruptedInstall, RecoveryAfterAGameUpdateTakesTheGamesNewFiles) {
  Game g;
  g.host.settings.write_ini_values({{"vel_version", "1.0"}});
  g.install();
  write_file(g.target("ch3").target, "untranslated ch3 v2");
  EXPECT_EQ(updater::delete_outdated_backups(g.game, g.host), std::vector<std::string>{"ch3"});
  updater::detail::install_and_record(g.game, "1.0", g.build(), g.release, true, g.host, nullptr);
  EXPECT_EQ(read_file(g.target("ch3").backup), "untranslated ch3 v2");
  EXPECT_EQ(read_file(g.target("ch3").target), "untranslated ch3 v2 +ru ch3");
  EXPECT_EQ(read_file(g.target("ch4").backup), "untranslated ch4");
}

// When the only source the build could take is a file that the system
// produced, the job stops before the tool runs on it, with a message that
// tells the player what to do; nothing is replaced and no backup is written.
TEST(SystemOutput, IsNeverPatchedAgainNorKeptAsBackup) {
  struct Row {
    const char* name;
    const char* target;  // the target the build stops at
    std::function<void(Game&)> arrange;
  };
  const std::vector<Row> rows = {
      {"the target equals the baseline and has no backup", "ch1", [](Game& g) { fs::remove(g.target("ch1").backup); }},
      {"an unfinished install names it and its backup is gone", "ch4",
       [](Game& g) {
         write_file(g.target("ch4").target, "untranslated ch4 +ru ch4 +ru v1.1");
         fs::remove(g.target("ch4").backup);
         write_file(updater::install_record_path(g.game),
                    R"({"version": "1.1", "targets": {"ch4": {"backup_first": false}}})");
       }},
      {"the chapter-select file carries the marker and has no backup", "ch_sel",
       [](Game& g) {
         fs::remove(updater::agent_state_path(g.game));
         fs::remove(g.target("ch_sel").backup);
       }},
      {"the backup fails in the tool and the target is the installed file", "ch5",
       [](Game& g) {
         g.write_patch("ch5", {{"fail_unless_source_contains", "+ru"}});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Game g;
    g.host.settings.write_ini_values({{"vel_version", "1.0"}});
    g.install();
    row.arrange(g);
    const auto before = g.runs().size();
    const updater::PatchTarget& stopped = g.target(row.target);
    const std::string target_before = read_file(stopped.target);
    try {
      g.build();
      ADD_FAILURE() << "the build went on";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), updater::already_translated_message(stopped));
      EXPECT_TRUE(std::string(e.what()).starts_with("Файл игры " + stopped.name + " уже переведён")) << e.what();
    }
    // The tool never ran on the system's own file.
    const std::vector<std::string> runs = g.run_sources();
    for (auto run = runs.begin() + static_cast<std::ptrdiff_t>(before); run != runs.end(); ++run) {
      EXPECT_NE(*run, stopped.name + ":current");
    }
    if (std::string(row.target) != "ch5") {
      EXPECT_EQ(g.runs().size(), before);
    }
    EXPECT_EQ(read_file(stopped.target), target_before);
  }
}

// The install itself refuses to keep a translated file as a backup, before
// anything is replaced.
TEST(SystemOutput, InstallNeverBacksUpATranslatedFile) {
  Game g;
  g.install();
  const updater::PatchTarget& ch_sel = g.target("ch_sel");
  fs::remove(ch_sel.backup);
  fs::remove(updater::agent_state_path(g.game));
  write_file(g.output_file("ch_sel"), "translated twice");
  write_file(g.output_file("ch1"), "rebuilt ch1");
  const std::vector<updater::PatchedFile> results = {
      {g.output_file("ch1"), g.target("ch1").target, g.target("ch1").backup, false},
      {g.output_file("ch_sel"), ch_sel.target, ch_sel.backup, true}};
  EXPECT_THROW(updater::install_patched_files(results, g.release, g.game, nullptr, g.host), std::runtime_error);
  EXPECT_FALSE(fs::exists(ch_sel.backup));
  EXPECT_EQ(read_file(ch_sel.target), g.translated_once(ch_sel));
  EXPECT_EQ(read_file(g.target("ch1").target), g.translated_once(g.target("ch1")));
}

// An install that has not reached a target yet leaves it the game's own: the
// record knows the rebuilt files, and the target is none of them.
TEST(SystemOutput, ATargetTheInstallHadNotReachedIsTheGamesOwn) {
  Game g;
  const std::vector<updater::PatchedFile> first = g.build();
  updater::detail::record_install(g.game, "1.0", first, g.host);
  const updater::FileVerdicts verdicts(g.game, g.host);
  for (const auto& t : g.table.targets) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(verdicts.of(t), updater::Verdict::game_file);
  }
  const auto again = g.build();
  for (const auto& r : again) EXPECT_TRUE(r.used_current);
}
