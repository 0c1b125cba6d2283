// Kills a process at random moments while it rewrites the shared files (the
// settings file, the agent state, a backup copy and an install copy): after
// every kill each file is a whole old or new file, never a torn one, and the
// next run goes on from there. A leftover ".tmp" is harmless. And kills the
// install stage of an update: recovery then loses no original.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "patch_fixture.h"
#include "platform/text.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/patch/install_record.h"
#include "updater/patch/recovery_backups.h"
#include "updater/patch/game_layout.h"
#include "updater/window/update_job.h"

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// The settings file as a round leaves it: the game's section, then ours.
std::string settings_of(const std::string& round) {
  return testing_support::native_lines("[Game]\nvolume = 7\n\n[VELMORA]\nvel_version = " + round +
                                       "\npadding = " + std::string(256 * 1024, 'p') + "\n\n");
}

// Content of a data file: its name repeated up to `mib` MiB, so that a copy
// takes long enough to be caught in the middle.
std::string data_file(const std::string& name, std::size_t mib = 12) {
  std::string text = name + " ";
  const std::size_t size = mib * 1024 * 1024;
  while (text.size() < size) text += text;  // doubling: cheap in sanitizer builds too
  text.resize(size - size % (name.size() + 1));
  return text;
}

// Whether the file holds exactly the parts one after another. Read piece by
// piece into one small buffer: the data files are large, and the checks run
// after every kill, in sanitizer builds too.
bool holds(const fs::path& path, std::initializer_list<std::string_view> parts) {
  std::size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  std::error_code error;
  if (fs::file_size(path, error) != total || error) return false;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(64 * 1024);
  for (std::string_view part : parts) {
    while (!part.empty()) {
      const std::size_t n = std::min(buffer.size(), part.size());
      if (!in.read(buffer.data(), static_cast<std::streamsize>(n))) return false;
      if (part.substr(0, n) != std::string_view(buffer.data(), n)) return false;
      part.remove_prefix(n);
    }
  }
  return true;
}

std::string size_of(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? error.message() : std::to_string(size) + " bytes";
}

// The ".tmp" files below a folder, each with its size and time.
using Temporaries = std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>>;
Temporaries temporaries_in(const fs::path& folder) {
  Temporaries found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::error_code error;
    if (entry.path().extension() != ".tmp") continue;
    const auto size = fs::file_size(entry.path(), error);
    const auto time = fs::last_write_time(entry.path(), error);
    if (!error) found[entry.path()] = {size, time};
  }
  return found;
}

// Whether `after` has a temporary that `before` did not have as it is.
bool has_new_temporary(const Temporaries& before, const Temporaries& after) {
  for (const auto& [path, stamp] : after) {
    const auto it = before.find(path);
    if (it == before.end() || it->second != stamp) return true;
  }
  return false;
}

}  // namespace

TEST(CrashSafety, KilledWhileRewritingEveryFileIsWholeAndTheNextRunGoesOn) {
  testing_support::TempDir dir;
  const fs::path game = dir / "game";
  const update_protocol::SettingsFile settings{dir / "settings.ini"};
  const updater::PatchTarget target = updater::platform_targets(game, "win").targets.front();
  const std::string original = data_file("untranslated"), a = data_file("rebuilt-A"), b = data_file("rebuilt-B");
  write_file(target.target, original);
  write_file(dir / "a.win", a);
  write_file(dir / "b.win", b);
  write_file(dir / "settings.ini", "[Game]\nvolume = 7\n");
  settings.write_ini_values({{"vel_version", "0"}, {"padding", std::string(256 * 1024, 'p')}});
  ASSERT_EQ(read_file(dir / "settings.ini"), settings_of("0"));

  const std::vector<std::string> child = {REWRITE_CHILD, platform::utf8(settings.path), platform::utf8(game),
                                          platform::utf8(dir / "a.win"), platform::utf8(dir / "b.win")};
  const auto child_for = [&](int rounds) {
    auto args = child;
    args.push_back(std::to_string(rounds));
    return args;
  };
  std::mt19937 random(20261216);
  std::set<std::string> versions_seen;
  int kills = 0, mid_write = 0;
  auto check_files = [&] {
    const std::string settings = read_file(dir / "settings.ini");
    const auto at = settings.find("vel_version = ");
    ASSERT_NE(at, std::string::npos) << settings.size() << " bytes of settings";
    const std::string round = settings.substr(at + 14, settings.find_first_of("\r\n", at) - at - 14);
    EXPECT_EQ(settings, settings_of(round)) << "settings file torn";
    versions_seen.insert(round);

    if (fs::exists(updater::agent_state_path(game))) {
      const auto state = nlohmann::json::parse(read_file(updater::agent_state_path(game)), nullptr, false);
      ASSERT_FALSE(state.is_discarded()) << "agent state torn";
      EXPECT_TRUE(state["version"].is_string());
      EXPECT_EQ(state["targets"].size(), 1u);
    }
    EXPECT_TRUE(holds(target.target, {original}) || holds(target.target, {a}) || holds(target.target, {b}))
        << "target torn: " << size_of(target.target);
    if (fs::exists(target.backup)) {
      EXPECT_TRUE(holds(target.backup, {original}) || holds(target.backup, {a}) || holds(target.backup, {b}))
          << "backup torn: " << size_of(target.backup);
    }
  };

  // Each kill lands at a random moment of a round: once the run has started
  // a new round (the settings file names it), a random wait of up to a
  // round's length. How many of those land while a temporary is open depends
  // on the disk (one machine: about half; a slower one: 3 in 40), so the
  // kills go on past the first 40 until 5 have, up to a bound.
  constexpr int least_kills = 40, most_kills = 400, least_mid_write = 5;
  const auto round_length = [&] {
    constexpr int rounds = 4;
    const auto start = std::chrono::steady_clock::now();
    ChildProcess timed(child_for(rounds));
    EXPECT_EQ(timed.wait(), 0) << timed.errors();
    const auto each =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / rounds;
    return std::max<std::chrono::microseconds::rep>(each.count(), 1000);
  }();
  while (kills < most_kills && (kills < least_kills || mid_write < least_mid_write)) {
    const std::string last = settings.current_version();
    const Temporaries before = temporaries_in(dir.path());
    ChildProcess rewriter(child);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (settings.current_version() == last && !rewriter.poll() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<std::chrono::microseconds::rep>(0, round_length)(random)));
    if (rewriter.poll()) {
      ADD_FAILURE() << "the rewriter ended by itself: " << rewriter.errors();
      break;
    }
    rewriter.kill_hard();
    ++kills;
    if (has_new_temporary(before, temporaries_in(dir.path()))) ++mid_write;
    check_files();
    if (HasFatalFailure()) return;
  }
  // Kills landed while a file was being written: each left a temporary that
  // its round had made.
  EXPECT_GE(mid_write, least_mid_write) << "in " << kills << " kills";
  // The rounds went on from run to run.
  EXPECT_GE(versions_seen.size(), 20u);
  const std::string before_last = settings.current_version();

  // The next run goes on from whatever the kills left, ".tmp" files included.
  ChildProcess last(child_for(3));
  EXPECT_EQ(last.wait(), 0) << last.errors();
  // A finished run leaves the state and the backup, so that the checks of
  // both ran at least here.
  ASSERT_TRUE(fs::exists(updater::agent_state_path(game)));
  ASSERT_TRUE(fs::exists(target.backup));
  check_files();
  const std::string final_round = std::to_string(std::stol(before_last) + 3);
  EXPECT_EQ(read_file(dir / "settings.ini"), settings_of(final_round));
  EXPECT_TRUE(holds(target.target, {std::stol(final_round) % 2 ? b : a})) << size_of(target.target);
  EXPECT_EQ(updater::read_baseline(game).version, final_round);
}

namespace {

// Five data files of 6 MiB, the chapter-select patch with the marker: an
// install takes long enough to be killed in the middle of it.
struct LargeGame : patch_testing::PatchFixture {
  LargeGame() {
    for (const auto& t : table.targets) {
      originals[t.name] = data_file("original-" + t.name, 6);
      write_file(t.target, original(t));
    }
    write_patch("ch_sel", {{"translation_version", "1.0"}});
  }

  std::map<std::string, std::string> originals;
  const std::string& original(const updater::PatchTarget& t) const { return originals.at(t.name); }
  bool holds_original(const fs::path& path, const updater::PatchTarget& t) const { return holds(path, {original(t)}); }
  bool holds_translated_once(const fs::path& path, const updater::PatchTarget& t) const {
    return holds(path,
                 {original(t), " +ru " + t.name, t.name == "ch_sel" ? "\nvelmora_translation_version=1.0\n" : ""});
  }
  // The game as it was before any install.
  void untranslated() {
    for (const auto& t : table.targets) {
      write_file(t.target, original(t));
      fs::remove(t.backup);
    }
    fs::remove(updater::agent_state_path(game));
    fs::remove(updater::install_record_path(game));
    host.settings.write_ini_values({{"vel_version", "0"}});
  }
};

}  // namespace

// Kills the install at random moments, half of the rounds a first install and
// half an update over an installed translation, which the game then updates
// in part. After every kill each backup that exists is the original, whole;
// recovery then keeps every original (the game's newer file where it updated
// one) and leaves every target translated exactly once.
TEST(CrashSafety, KilledDuringTheInstallRecoveryLosesNoOriginal) {
  LargeGame g;
  std::mt19937 random(20261217);
  int round_count = 0;
  const auto start_installer = [&](std::unique_ptr<ChildProcess>& installer) {
    const fs::path started = g.dir / ("started-" + std::to_string(round_count++));
    installer = std::make_unique<ChildProcess>(std::vector<std::string>{
        INSTALL_CHILD, platform::utf8(g.host.settings.path), platform::utf8(g.game), platform::utf8(g.release),
        platform::utf8(g.helper), platform::utf8(g.output), "1.0", platform::utf8(started)});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(started) && !installer->poll() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fs::exists(started);
  };
  // How long an install takes on this machine, from its start to its end:
  // the kills are spread over that span (hashing, record, copies, settings,
  // baseline), whatever the machine's speed.
  std::chrono::microseconds::rep install_us = 0;
  {
    g.untranslated();
    std::unique_ptr<ChildProcess> installer;
    ASSERT_TRUE(start_installer(installer)) << installer->errors();
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(installer->wait(), 0) << installer->errors();
    install_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun).count();
  }
  int kills = 0, mid_copy = 0;
  // Ten rounds, and more until five kills have landed before the install's
  // own end and one in the middle of a copy: on a loaded machine one install
  // can take far longer than the next, so the span measured above is no
  // promise that a round's kill comes in time.
  for (int round = 0; round < 10 || ((kills < 5 || mid_copy == 0) && round < 40); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round % 2 == 0) g.untranslated();
    std::unique_ptr<ChildProcess> installer;
    ASSERT_TRUE(start_installer(installer)) << installer->errors();
    const Temporaries before = temporaries_in(g.game);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<std::chrono::microseconds::rep>(0, install_us)(random)));
    if (!installer->poll()) ++kills;
    installer->kill_hard();
    if (has_new_temporary(before, temporaries_in(g.game))) ++mid_copy;
    for (const auto& t : g.table.targets) {
      SCOPED_TRACE(t.name);
      if (fs::exists(t.backup)) {
        EXPECT_TRUE(g.holds_original(t.backup, t)) << "a backup that is not the original: " << size_of(t.backup);
      }
      EXPECT_TRUE(g.holds_original(t.target, t) || g.holds_translated_once(t.target, t))
          << "target torn: " << size_of(t.target);
    }

    // Half of the rounds, the game updates a data file before the next run:
    // its new file must end up as the backup and the source, whatever the
    // kill left there.
    const bool game_updated = round % 2 == 1;
    const updater::PatchTarget& ch3 = g.target("ch3");
    const std::string new_ch3 = data_file("game update-ch3", 6);
    if (game_updated) write_file(ch3.target, new_ch3);

    updater::delete_outdated_backups(g.game, g.host);
    updater::detail::install_and_record(g.game, "1.0", g.build(), g.release, true, g.host, nullptr);
    for (const auto& t : g.table.targets) {
      SCOPED_TRACE(t.name);
      if (game_updated && t.name == ch3.name) {
        EXPECT_TRUE(holds(t.backup, {new_ch3})) << size_of(t.backup);
        EXPECT_TRUE(holds(t.target, {new_ch3, " +ru ch3"})) << size_of(t.target);
        continue;
      }
      EXPECT_TRUE(g.holds_original(t.backup, t)) << size_of(t.backup);
      EXPECT_TRUE(g.holds_translated_once(t.target, t)) << size_of(t.target);
    }
    // The record stays for the writers after this one.
    EXPECT_TRUE(fs::exists(updater::install_record_path(g.game)));
    if (HasFailure()) return;
  }
  // Rounds ended by the kill, not by the install's own end.
  EXPECT_GE(kills, 5);
  // And some of them in the middle of a copy.
  EXPECT_GE(mid_copy, 1) << "in " << kills << " kills";
}
