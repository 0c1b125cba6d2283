// The game folder has one keeper: every writer (the update, recovery, the
// uninstall) holds the game folder's lock and asks one verdict on each file.
// Whatever happened to the folder before (a game update, a job that failed
// half-way, a lost settings file or agent state) and whichever writers meet,
// every original survives, as the target or as its backup, and nothing is
// translated twice. Real parts: the builds server, signed releases, the sample
// patcher, and real processes for the writers that meet.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "job_runner.h"
#include "platform/files.h"
#include "release_sandbox.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/patch/game_lock.h"
#include "updater/patch/install_record.h"
#include "updater/patch/verdict.h"
#include "updater/uninstall/uninstall.h"
#include "updater/window/update_job.h"

#include "test_host.h"

namespace fs = std::filesystem;
using namespace sandbox_testing;
using testing_support::ChildProcess;

namespace {

const std::vector<std::string> ALL = {"ch_sel", "ch1", "ch3", "ch4", "ch5"};

// What one application of a release's patch makes of `source`.
std::string translated(const std::string& source, const std::string& name, const std::string& version) {
  return source + " +ru " + version + (name == "ch_sel" ? "\nvelmora_translation_version=" + version + "\n" : "");
}
std::string original(const std::string& name) { return "untranslated " + name; }
std::string game_update(const std::string& name) { return "the game's own v2 " + name; }

std::vector<updater::PatchTarget> targets_of(const fs::path& game) {
  return updater::platform_targets(game, "win").targets;
}

// Translation 1.0 installed by the real job; the server then offers 2.0.
void install_1_0(ReleaseSandbox& s) {
  s.set_versions("1.0\n");
  JobContext ctx;
  prepare(ctx, s);
  ASSERT_EQ(kinds(run_job(ctx, updater::update_worker)), std::vector<std::string>{"updated"});
  s.set_versions("1.0\n2.0\n");
}

// The uninstall as the uninstaller runs it, without the agent task.
std::vector<std::string> uninstall(const fs::path& game, const fs::path& home, const fs::path& settings) {
  updater::Host host = testing_support::test_host(platform::Os::other, home, settings);
  host.agent.remove_task = [](const updater::Host&, const fs::path&) { return 0; };
  host.agent.kill = [](const updater::Host&) {};
  return updater::do_uninstall(game, false, host);
}

struct StopAfterTheVersion : std::runtime_error {
  StopAfterTheVersion() : std::runtime_error("stopped after the installed version was written") {}
};

}  // namespace

// Folder states × writers. In each state the verdict tells the game's new
// files from the system's output, and after the writer the game's new file is
// the backup and the source of the translation (update, recovery) or stays in
// place (uninstall); every other target goes back to, or is built from, its
// untouched original.
TEST(GameKeeper, EveryWriterKeepsTheGamesNewFilesWhateverTheFolderWentThrough) {
  struct State {
    const char* name;
    std::vector<std::string> updated;  // the targets that the game replaced
    std::function<void(ReleaseSandbox&)> arrange;
    bool update_has_work = true;  // the settings file still offers 2.0 as newer
  };
  const std::vector<State> states = {
      {"the game updated a data file before the update", {"ch3"}, [](ReleaseSandbox&) {}},
      {"a job failed after writing the installed version, then the game updated every file", ALL,
       [](ReleaseSandbox& s) {
         JobContext ctx;
         prepare(ctx, s);
         ctx.step_started = [](std::string_view step) {
           if (step == "baseline") throw StopAfterTheVersion();
         };
         ASSERT_EQ(kinds(run_job(ctx, updater::update_worker)), std::vector<std::string>{"error"});
         ASSERT_EQ(s.host.settings.current_version(), "2.0");
         ASSERT_EQ(updater::read_baseline(s.game).version, "1.0");
       },
       false},
      {"the settings file was lost", {"ch3"}, [](ReleaseSandbox& s) { fs::remove(s.ini); }},
      {"the agent state is one byte over 1 MiB",
       {"ch3"},
       [](ReleaseSandbox& s) {
         testing_support::write_file(updater::agent_state_path(s.game),
                                     std::string(updater::MAX_AGENT_STATE_BYTES + 1, ' '));
       }},
  };
  enum class Writer { update, recovery, uninstall };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    ReleaseSandbox s;
    install_1_0(s);
    state.arrange(s);
    for (const auto& t : targets_of(s.game)) {
      const bool updated = std::find(state.updated.begin(), state.updated.end(), t.name) != state.updated.end();
      if (updated) testing_support::write_file(t.target, game_update(t.name));
    }
    // Each writer meets the same folder (a copy of its own) and settings file.
    const std::optional<std::string> settings =
        fs::exists(s.ini) ? std::optional<std::string>(read_file(s.ini)) : std::nullopt;

    for (const Writer writer : {Writer::update, Writer::recovery, Writer::uninstall}) {
      if (writer == Writer::update && !state.update_has_work) continue;
      const std::string writer_name = writer == Writer::update     ? "update"
                                      : writer == Writer::recovery ? "recovery"
                                                                   : "uninstall";
      SCOPED_TRACE(writer_name);
      const fs::path game = s.dir / ("game for " + writer_name);
      s.copy_game(game);
      fs::remove(s.ini);
      if (settings) write_file(s.ini, *settings);

      const updater::FileVerdicts verdicts(game, s.host);
      for (const auto& t : targets_of(game)) {
        const bool updated = std::find(state.updated.begin(), state.updated.end(), t.name) != state.updated.end();
        EXPECT_EQ(verdicts.of(t), updated ? updater::Verdict::game_file : updater::Verdict::system_output) << t.name;
      }

      if (writer == Writer::uninstall) {
        EXPECT_EQ(uninstall(game, s.dir / "home", s.ini), std::vector<std::string>{});
      } else {
        JobContext ctx;
        prepare(ctx, s);
        ctx.game_dir = game;
        ctx.force_patch = writer == Writer::recovery;
        const auto events = run_job(ctx, updater::update_worker);
        ASSERT_EQ(kinds(events), std::vector<std::string>{"updated"}) << events.back().details;
      }
      for (const auto& t : targets_of(game)) {
        SCOPED_TRACE(t.name);
        const bool updated = std::find(state.updated.begin(), state.updated.end(), t.name) != state.updated.end();
        const std::string untouched = updated ? game_update(t.name) : original(t.name);
        if (writer == Writer::uninstall) {
          EXPECT_EQ(read_file(t.target), untouched);
          EXPECT_FALSE(fs::exists(t.backup));
        } else {
          EXPECT_EQ(read_file(t.backup), untouched);
          EXPECT_EQ(read_file(t.target), translated(untouched, t.name, "2.0"));
        }
      }
    }
  }
}

// The holder of the lock clears what killed writers left beside the system's
// files (a partial backup copy of an earlier build, a unique temporary, an
// old settings temporary), and nothing else.
TEST(GameKeeper, TheNextWriterClearsTheTemporariesOfKilledWriters) {
  ReleaseSandbox s;
  install_1_0(s);
  const updater::PatchTarget ch3 = targets_of(s.game)[2];
  const fs::path partial_backup = fs::path(ch3.backup) += ".tmp";
  const fs::path partial_copy = platform::unique_temporary_for(ch3.target);
  const fs::path settings_leftover = platform::unique_temporary_for(s.ini);
  const fs::path fresh_settings_temporary = platform::unique_temporary_for(s.ini);
  const fs::path not_ours = s.game / "chapter3_windows" / "notes.tmp";
  for (const fs::path& p : {partial_backup, partial_copy, settings_leftover, fresh_settings_temporary, not_ours}) {
    write_file(p, "left");
  }
  // Another process may be writing the settings file right now: only an old
  // temporary of it is a dead writer's.
  platform::set_last_write_ns(settings_leftover, platform::last_write_ns(settings_leftover) - 3'600'000'000'000);

  { const updater::GameFolderLock lock = updater::GameFolderLock::take(s.game, updater::GameWriter::update, s.host); }
  EXPECT_FALSE(fs::exists(partial_backup));
  EXPECT_FALSE(fs::exists(partial_copy));
  EXPECT_FALSE(fs::exists(settings_leftover));
  EXPECT_TRUE(fs::exists(fresh_settings_temporary));
  EXPECT_TRUE(fs::exists(not_ours));
  EXPECT_EQ(read_file(ch3.backup), original("ch3"));
}

namespace {

// What a writer process printed, its line ends as on POSIX (a Windows
// program's text output ends its lines with CR LF).
std::string printed(const ChildProcess& child) {
  std::string text = child.output();
  std::erase(text, '\r');
  return text;
}

// One writer in a process of its own (writer_child).
struct WriterRun {
  std::string mode;  // "update", "recover", "uninstall"
  std::string pause_step;

  std::unique_ptr<ChildProcess> start(ReleaseSandbox& s, const fs::path& sync) const {
    std::vector<std::string> argv = {WRITER_CHILD, mode, platform::utf8(s.ini)};
    if (mode != "uninstall") {
      argv.push_back(s.server().url("versions"));
      argv.push_back(s.server().base_url());
    }
    argv.push_back(platform::utf8(s.game));
    if (!pause_step.empty()) {
      argv.push_back(pause_step);
      argv.push_back(platform::utf8(sync));
    }
    return std::make_unique<ChildProcess>(argv);
  }
};

}  // namespace

// Two writers at once, as real processes: the first stops at a fixed point of
// its work (a pause seam), the second runs meanwhile. The second waits a
// little, then stops with a message that names the first and changes
// nothing; the first then ends as it would alone.
TEST(GameKeeper, ASecondWriterStopsWithoutChangingAnythingAndNoOriginalIsLost) {
  struct Row {
    WriterRun first;
    WriterRun second;
    const char* first_named;  // how the second's message names the first
  };
  const Row rows[] = {
      {{"update", "download"}, {"uninstall", ""}, "Сейчас идёт обновление перевода"},
      {{"update", "patch"}, {"uninstall", ""}, "Сейчас идёт обновление перевода"},
      {{"update", "install"}, {"uninstall", ""}, "Сейчас идёт обновление перевода"},
      {{"update", "baseline"}, {"uninstall", ""}, "Сейчас идёт обновление перевода"},
      {{"update", "patch"}, {"recover", ""}, "Сейчас идёт обновление перевода"},
      {{"recover", "install"}, {"uninstall", ""}, "Сейчас идёт восстановление перевода"},
      {{"update", "install"}, {"update", ""}, "Сейчас идёт обновление перевода"},
      {{"uninstall", "locked"}, {"update", ""}, "Сейчас идёт удаление перевода"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.first.mode + " paused at " + row.first.pause_step + ", then " + row.second.mode);
    ReleaseSandbox s;
    install_1_0(s);
    const fs::path sync = s.dir / "sync";
    fs::create_directories(sync);

    const auto first = row.first.start(s, sync);
    ASSERT_TRUE(testing_support::wait_until([&] { return fs::exists(sync / "paused") || first->poll(); },
                                            std::chrono::seconds(60)))
        << first->errors();
    ASSERT_TRUE(fs::exists(sync / "paused")) << printed(*first) << first->errors();

    const auto before = s.game_files();
    const auto second = row.second.start(s, {});
    const int second_code = second->wait();
    const std::string said = printed(*second);
    EXPECT_NE(said.find(row.first_named), std::string::npos) << said << second->errors();
    EXPECT_NE(said.find("Ничего не изменено."), std::string::npos) << said;
    if (row.second.mode == "uninstall") {
      EXPECT_EQ(second_code, 3) << said;
    } else {
      EXPECT_TRUE(said.starts_with("error\n")) << said;
    }
    EXPECT_EQ(s.game_files(), before);

    write_file(sync / "go", "");
    EXPECT_EQ(first->wait(), 0) << first->errors();
    if (row.first.mode == "uninstall") {
      EXPECT_EQ(printed(*first), "");
    } else {
      EXPECT_EQ(printed(*first), "updated\n");
    }
    for (const auto& t : targets_of(s.game)) {
      SCOPED_TRACE(t.name);
      if (row.first.mode == "uninstall") {
        EXPECT_EQ(read_file(t.target), original(t.name));
        EXPECT_FALSE(fs::exists(t.backup));
      } else {
        EXPECT_EQ(read_file(t.backup), original(t.name));
        EXPECT_EQ(read_file(t.target), translated(original(t.name), t.name, "2.0"));
      }
    }
  }
}
