// Recovery deletes only the backups whose target the game update put back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "test_host.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/patch/recovery_backups.h"
#include "updater/patch/game_layout.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// One installed translation for each table row, in a folder of its own. The members are
// initialised in this order, and the later ones use dir or game, so dir has to come first.
struct Game {
  TempDir dir;
  fs::path game = dir / "DELTARUNE";
  updater::Host host = testing_support::test_host(platform::current_os(), {}, dir / "settings.ini");
  std::vector<updater::PatchTarget> targets = updater::platform_targets(game, "win").targets;

  // Translation 1.0 installed: translated targets, untranslated backups, the
  // launcher swapped, and the baseline taken after the install.
  Game() {
    for (const auto& t : targets) {
      write_file(t.backup, "original " + t.name);
      write_file(t.target, "translated " + t.name);
    }
    write_file(game / "DELTARUNE.exe", "updater");
    host.settings.write_ini_values({{"vel_version", "1.0"}});
    // Has to come last: the hashes are taken from the targets just written, and the version
    // matches the one in the settings file. With two different versions the baseline would count
    // as stale and no backup would be deleted.
    updater::write_agent_state(game, "1.0", updater::compute_target_hashes(game, "win"), host.os);
  }

  // A game patch replaces a target's file with its own new version.
  void reset(const std::string& name) {
    // A name that is not in the table changes nothing and raises no error.
    for (const auto& t : targets) {
      if (t.name == name) write_file(t.target, "original v2 " + name);
    }
  }
};

}  // namespace

TEST(DeleteOutdatedBackups, OnlyTargetsThatNoLongerMatchTheBaselineLoseTheirBackup) {
  const std::set<std::string> all = {"ch_sel", "ch1", "ch3", "ch4", "ch5"};
  struct Row {
    const char* name;
    std::function<void(Game&)> after_install;
    std::set<std::string> deleted;
  };
  const std::vector<Row> rows = {
      {"all targets reset",
       [&](Game& g) {
         for (const auto& n : all) g.reset(n);
       },
       all},
      {"one chapter reset", [](Game& g) { g.reset("ch3"); }, {"ch3"}},
      {"launcher only", [](Game& g) { write_file(g.game / "DELTARUNE.exe", "the game's launcher"); }, {}},
      {"version only",
       [](Game& g) {
         g.host.settings.write_ini_values({{"vel_version", "0"}});
       },
       {}},
      {"a target touched, content unchanged",
       [](Game& g) {
         const auto& t = g.targets.front();
         // Moves the time 30 hours back while the bytes stay, so a changed time alone must not
         // cost the backup.
         fs::last_write_time(t.target, fs::last_write_time(t.target) - std::chrono::hours(30));
       },
       {}},
      {"same size, same content length, other bytes",
       [](Game& g) {
         const auto& t = g.targets.back();
         const auto when = fs::last_write_time(t.target);
         std::string text = read_file(t.target);
         // "translated ch5" becomes "Translated ch5", which has the same length, so comparing
         // sizes would miss the change; the time set below differs by one second.
         text[0] = 'T';
         write_file(t.target, text);
         fs::last_write_time(t.target, when + std::chrono::seconds(1));
       },
       {"ch5"}},
      // Whatever cannot be told keeps the backups: the targets are rebuilt
      // from them.
      {"no baseline",
       [&](Game& g) {
         for (const auto& n : all) g.reset(n);
         fs::remove(updater::agent_state_path(g.game));
       },
       {}},
      {"unreadable baseline",
       [&](Game& g) {
         for (const auto& n : all) g.reset(n);
         write_file(updater::agent_state_path(g.game), "{\"version\": \"1.0\", \"targets\": {");
       },
       {}},
      {"baseline larger than 1 MiB",
       [&](Game& g) {
         auto state = nlohmann::ordered_json::parse(read_file(updater::agent_state_path(g.game)));
         // The padding alone fills the limit, so the whole file exceeds it while staying valid
         // JSON; its size is what must get it rejected.
         state["padding"] = std::string(updater::MAX_AGENT_STATE_BYTES, 'p');
         for (const auto& n : all) g.reset(n);
         write_file(updater::agent_state_path(g.game), state.dump());
       },
       {}},
      {"stale baseline: the settings file records another version",
       [&](Game& g) {
         for (const auto& n : all) g.reset(n);
         g.host.settings.write_ini_values({{"vel_version", "2.0"}});
       },
       {}},
      {"baseline of the game's own files, before any translation",
       [&](Game& g) {
         // Takes the hashes before the resets, so all five targets differ from the baseline
         // afterwards. Baseline and settings agree on version "0", which leaves that version as
         // the reason to keep the backups.
         updater::write_agent_state(g.game, "0", updater::compute_target_hashes(g.game, "win"), g.host.os);
         g.host.settings.write_ini_values({{"vel_version", "0"}});
         for (const auto& n : all) g.reset(n);
       },
       {}},
      {"baseline without this target",
       [](Game& g) {
         auto hashes = updater::compute_target_hashes(g.game, "win");
         // The baseline keeps version 1.0 and the other four entries; ch1 is reset but has no hash
         // to compare with, so its backup stays.
         std::erase_if(hashes, [](const auto& h) { return h.first == "ch1"; });
         updater::write_agent_state(g.game, "1.0", hashes, platform::current_os());
         g.reset("ch1");
       },
       {}},
      // An install that stopped half-way: the targets it names may hold its
      // own output, which differs from the baseline too.
      {"an unfinished install names two targets",
       [&](Game& g) {
         for (const auto& n : all) g.reset(n);
         // All five targets differ from the baseline, but the two named here keep their backups
         // whatever their backup_first says, which leaves three to delete.
         write_file(
             updater::agent_dir(g.game) / "install_record.json",
             R"({"version": "1.1", "targets": {"ch_sel": {"backup_first": false}, "ch3": {"backup_first": true}}})");
       },
       {"ch1", "ch4", "ch5"}},
      {"an install record that cannot be read",
       [&](Game& g) {
         for (const auto& n : all) g.reset(n);
         write_file(updater::agent_dir(g.game) / "install_record.json", "{ not json");
       },
       {}},
      {"the chapter-select file carries the translation marker",
       [&](Game& g) {
         for (const auto& n : all) g.reset(n);
         // The first target is ch_sel. Its content differs from the baseline, yet the marker line
         // shows a translation and not the game's own file, so its backup stays.
         write_file(g.targets.front().target, "translated again\nvelmora_translation_version=1.1\n");
       },
       {"ch1", "ch3", "ch4", "ch5"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Game g;
    // Guards the rows that use the full set of names: a table with more or fewer targets would
    // make their expectations wrong.
    ASSERT_EQ(g.targets.size(), all.size());
    row.after_install(g);
    const auto deleted = updater::delete_outdated_backups(g.game, g.host);
    EXPECT_EQ(std::set<std::string>(deleted.begin(), deleted.end()), row.deleted);
    for (const auto& t : g.targets) {
      SCOPED_TRACE(t.name);
      // Checks the disk as well as the returned names, so a backup deleted without being reported
      // fails, and so does one reported but still there.
      EXPECT_EQ(fs::exists(t.backup), !row.deleted.contains(t.name));
      if (fs::exists(t.backup)) {
        EXPECT_EQ(read_file(t.backup), "original " + t.name);
      }
      EXPECT_TRUE(fs::exists(t.target));
    }
  }
}
