// The agent's baseline file, its change test and the agent log, on real files
// in a fresh folder per test.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "test_host.h"

namespace fs = std::filesystem;
using namespace updater;
using nlohmann::ordered_json;
using platform::Os;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// SHA-256 of the text "abc" and of an empty file, in lower-case hex. Being fixed values, they
// check the hashing itself and not just that two calls agree.
constexpr const char* HASH_ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* HASH_EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Windows file times count in steps of 100 ns, so a value such as 1'709'622'489'123'456'700 is
// read back exactly there as well.
void set_mtime_ns(const fs::path& p, std::int64_t ns) { platform::set_last_write_ns(p, ns); }

std::optional<std::string> saved_hash(const Baseline& baseline, const std::string& name) {
  const Baseline::Target* saved = baseline.find(name);
  return saved ? saved->sha256 : std::nullopt;
}

std::optional<TargetStat> saved_stat(const Baseline& baseline, const std::string& name) {
  const Baseline::Target* saved = baseline.find(name);
  return saved ? saved->stat : std::nullopt;
}

// A game folder and a settings file of its own, per test.
class AgentState : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = dir_ / "game";
    fs::create_directories(game_);
  }

  fs::path target(const std::string& folder) const {
    return folder.empty() ? game_ / "data.win" : game_ / folder / "data.win";
  }

  // Writes a target file with a fixed modification time.
  void make_target(const std::string& folder, std::string_view content, std::int64_t mtime) {
    // The order matters: writing the content moves the file's time, so the fixed time is set last.
    write_file(target(folder), content);
    set_mtime_ns(target(folder), mtime);
  }

  void set_installed(const std::string& version) { host_.settings.write_ini_values({{"vel_version", version}}); }

  // The hash used by the change test, counting its calls.
  FileHasher counting_hasher() {
    return [this](const fs::path& p) {
      ++hashes_;
      return sha256_file(p);
    };
  }

  AgentChanges check() { return changed_agent_targets(game_, host_, counting_hasher()); }

  // A baseline with the real hashes, as the update job writes it.
  void baseline(const std::string& version) {
    write_agent_state(game_, version, compute_target_hashes(game_, "win"), Os::other);
  }

  void edit_state(const std::function<void(ordered_json&)>& change) {
    // The state must exist already, as parsing an empty text throws. The ordered type keeps the
    // members in their places when the text is written back.
    ordered_json state = ordered_json::parse(read_file(agent_state_path(game_)));
    change(state);
    write_file(agent_state_path(game_), state.dump(2));
  }

  TempDir dir_;
  fs::path game_;
  updater::Host host_ = testing_support::test_host(Os::other, {}, dir_ / "cfg" / "velmora_updater.ini");
  int hashes_ = 0;
};

}  // namespace

TEST_F(AgentState, PathsAndHexHash) {
  EXPECT_EQ(agent_dir(game_), game_ / "velmora_update");
  EXPECT_EQ(agent_state_path(game_), game_ / "velmora_update" / "agent_state.json");
  write_file(dir_ / "abc", "abc");
  EXPECT_EQ(sha256_file(dir_ / "abc"), HASH_ABC);
  EXPECT_THROW(sha256_file(dir_ / "missing"), fs::filesystem_error);
}

TEST_F(AgentState, ExistingTargetsInTableOrderWithStats) {
  make_target("chapter5_windows", "", 5'000'000'000);
  make_target("", "abc", 1'709'622'489'123'456'700);
  make_target("chapter1_windows", "x", -1'500'000'000);  // before 1970
  fs::create_directories(game_ / "chapter3_windows");    // folder without its data file

  TargetPaths expected = {
      {"ch_sel", target("")}, {"ch1", target("chapter1_windows")}, {"ch5", target("chapter5_windows")}};
  EXPECT_EQ(existing_targets(game_, "win"), expected);
  TargetStats stats = {
      {"ch_sel", {3, 1'709'622'489'123'456'700}}, {"ch1", {1, -1'500'000'000}}, {"ch5", {0, 5'000'000'000}}};
  EXPECT_EQ(compute_target_stats(game_, "win"), stats);
  EXPECT_EQ(compute_target_hashes(game_, "win")[0], (std::pair<std::string, std::string>{"ch_sel", HASH_ABC}));
}

TEST_F(AgentState, HashesOnSeveralThreadsKeepTableOrderAndTheFirstTargetsFailure) {
  make_target("", "abc", 0);
  make_target("chapter1_windows", std::string(300'000, 'x'), 0);
  make_target("chapter3_windows", "short", 0);
  make_target("chapter5_windows", std::string(200'000, 'y'), 0);
  const TargetHashes one = compute_target_hashes(game_, "win");
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(one[0], (std::pair<std::string, std::string>{"ch_sel", HASH_ABC}));
  for (std::size_t threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(compute_target_hashes(game_, "win", threads), one);
    // Two targets fail: the one first in table order is passed on.
    const FileHasher failing = [&](const fs::path& p) -> std::string {
      if (p == target("chapter1_windows") || p == target("chapter5_windows")) {
        throw std::runtime_error("cannot read " + platform::utf8(p.parent_path().filename()));
      }
      return "h";
    };
    try {
      compute_target_hashes(game_, "win", threads, failing);
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot read chapter1_windows");
    }
  }
}

TEST_F(AgentState, CopyKeepingTimesKeepsTheStat) {
  // The digits below a second are not zero, so a copy that keeps whole seconds only would be
  // noticed.
  make_target("", "abc", 1'709'622'489'987'654'300);
  platform::copy_file_with_metadata(target(""), dir_ / "copy.win");
  EXPECT_EQ(detail::mtime_ns(dir_ / "copy.win"), 1'709'622'489'987'654'300);
}

TEST_F(AgentState, ExactFileText) {
  struct Row {
    const char* name;
    Os os;
    std::string version;
    bool with_targets;
    std::string expected;
  };
  const std::string two_targets =
      "{\n"
      "  \"version\": \"1.2.0\",\n"
      "  \"targets\": {\n"
      "    \"ch_sel\": \"" +
      std::string(HASH_ABC) +
      "\",\n"
      "    \"ch3\": \"" +
      std::string(HASH_EMPTY) +
      "\"\n"
      "  },\n"
      "  \"target_stats\": {\n"
      "    \"ch_sel\": {\n"
      "      \"size\": 3,\n"
      "      \"mtime_ns\": 1709622489123456700\n"
      "    },\n"
      "    \"ch3\": {\n"
      "      \"size\": 0,\n"
      "      \"mtime_ns\": 1000000000\n"
      "    }\n"
      "  }\n"
      "}";
  std::string two_targets_crlf;
  for (char c : two_targets) {
    if (c == '\n') two_targets_crlf += '\r';
    two_targets_crlf += c;
  }
  const Row rows[] = {
      {"two targets, LF", Os::other, "1.2.0", true, two_targets},
      {"two targets, CR LF", Os::windows, "1.2.0", true, two_targets_crlf},
      {"no targets, non-ASCII version", Os::other, "2.0 бета", false,
       "{\n  \"version\": \"2.0 бета\",\n  \"targets\": {},\n  \"target_stats\": {}\n}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(game_);
    fs::create_directories(game_);
    if (row.with_targets) {
      make_target("", "abc", 1'709'622'489'123'456'700);
      make_target("chapter3_windows", "", 1'000'000'000);
    }
    write_agent_state(game_, row.version, compute_target_hashes(game_, "win"), row.os);
    EXPECT_EQ(read_file(agent_state_path(game_)), row.expected);
    EXPECT_FALSE(fs::exists(agent_dir(game_) / "agent_state.json.tmp"));
  }
}

// Each write has a temporary file of its own, created exclusively: a
// leftover "agent_state.json.tmp", or a link planted under that name that
// points out of the game folder, is never written through.
TEST_F(AgentState, WriteReplacesTheOldStateAndNeverWritesThroughALeftoverOrALink) {
  make_target("", "abc", 1'000'000'000);
  fs::create_directories(agent_dir(game_));
  write_file(agent_state_path(game_), "old");
  const fs::path planted = agent_dir(game_) / "agent_state.json.tmp";
  const fs::path outside = dir_ / "outside.txt";
  write_file(outside, "not the agent's");
  if (platform::current_os() == Os::windows) {
    write_file(planted, "stale leftover of a failed rename");
  } else {
    fs::create_symlink(outside, planted);
  }
  write_agent_state(game_, "3", {{"ch_sel", "h"}}, Os::other);
  const Baseline state = read_baseline(game_);
  EXPECT_EQ(state.version, "3");
  EXPECT_EQ(saved_hash(state, "ch_sel"), "h");
  EXPECT_EQ(read_file(outside), "not the agent's");
  for (const auto& entry : fs::directory_iterator(agent_dir(game_))) {
    EXPECT_TRUE(entry.path() == agent_state_path(game_) || entry.path() == planted) << entry.path();
  }
}

// The agent runs with the user's highest rights: a log that is a link to a
// file elsewhere is not appended to.
TEST_F(AgentState, LogThatIsALinkIsNotWrittenThrough) {
  if (platform::current_os() == Os::windows) GTEST_SKIP() << "symbolic links are made on POSIX here";
  const fs::path outside = dir_ / "outside.txt";
  write_file(outside, "not the agent's");
  fs::create_directories(agent_dir(game_));
  fs::create_symlink(outside, agent_dir(game_) / "agent.log");
  agent_log(game_, "lost", Os::other);  // noexcept: a failure to log ends nothing
  EXPECT_EQ(read_file(outside), "not the agent's");
  // Nor is anything written into an agent folder that is a link.
  TempDir other;
  fs::create_directories(other / "elsewhere");
  fs::create_directory_symlink(other / "elsewhere", agent_dir(other.path()));
  agent_log(other.path(), "lost", Os::other);
  EXPECT_THROW(write_agent_state(other.path(), "1", {}, Os::other), fs::filesystem_error);
  EXPECT_TRUE(fs::is_empty(other / "elsewhere"));
}

// A state over 1 MiB was not written by the system: no baseline, logged once,
// and never rewritten by the change test.
TEST_F(AgentState, OversizedStateIsNoBaselineLoggedOnce) {
  make_target("", "abc", 1'000'000'000);
  set_installed("2.0");
  baseline("2.0");
  edit_state([](ordered_json& state) { state["padding"] = std::string(MAX_AGENT_STATE_BYTES, 'p'); });
  const std::string big = read_file(agent_state_path(game_));
  make_target("", "changed", 2'000'000'000);
  for (int call = 0; call < 2; ++call) {
    const AgentChanges result = check();
    EXPECT_TRUE(result.changed.empty());
    EXPECT_FALSE(result.version_changed);
  }
  EXPECT_EQ(hashes_, 0);
  EXPECT_EQ(read_baseline(game_), Baseline{});
  EXPECT_EQ(read_file(agent_state_path(game_)), big);
  const std::string log = read_file(agent_dir(game_) / "agent.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("больше 1048576 байт"), std::string::npos) << log;
}

// The state is read again only when its size or time moved (a state written
// within the last seconds is always read: its clock tick may not be over).
TEST_F(AgentState, StateIsReadAgainOnlyWhenItsSizeOrTimeMoved) {
  make_target("", "abc", 1'000'000'000);
  baseline("1.0");
  const fs::path path = agent_state_path(game_);
  const std::int64_t an_hour_ago = detail::mtime_ns(path) - 3'600'000'000'000;
  set_mtime_ns(path, an_hour_ago);
  EXPECT_EQ(read_baseline(game_).version, "1.0");
  // The same size and time, other content: the remembered state answers.
  std::string text = read_file(path);
  text.replace(text.find("\"1.0\""), 5, "\"9.9\"");
  write_file(path, text);
  set_mtime_ns(path, an_hour_ago);
  EXPECT_EQ(read_baseline(game_).version, "1.0");
  // Another time: read again.
  set_mtime_ns(path, an_hour_ago + 1'000'000'000);
  EXPECT_EQ(read_baseline(game_).version, "9.9");
}

// The watch cycle asks for the installed version every few seconds: the
// settings file is read again only when its size or time moved.
TEST_F(AgentState, TheInstalledVersionIsReadAgainOnlyWhenTheSettingsFileMoved) {
  make_target("", "abc", 1'000'000'000);
  set_installed("1.0");
  baseline("1.0");
  const fs::path ini = host_.settings.path;
  const std::int64_t an_hour_ago = detail::mtime_ns(ini) - 3'600'000'000'000;
  set_mtime_ns(ini, an_hour_ago);
  EXPECT_FALSE(check().version_changed);
  // The same size and time, another version: the remembered one answers.
  std::string text = read_file(ini);
  text.replace(text.find("1.0"), 3, "2.0");
  write_file(ini, text);
  set_mtime_ns(ini, an_hour_ago);
  EXPECT_FALSE(check().version_changed);
  // Another time: read again.
  set_mtime_ns(ini, an_hour_ago + 1'000'000'000);
  EXPECT_TRUE(check().version_changed);
}

TEST_F(AgentState, WriteFailurePropagatesAndKeepsTheOldState) {
  make_target("", "abc", 1'000'000'000);
  fs::create_directories(agent_state_path(game_));  // a folder where the file should go
  EXPECT_THROW(write_agent_state(game_, "3", compute_target_hashes(game_, "win"), Os::other), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(agent_state_path(game_)));
}

TEST_F(AgentState, NoBaselineReportsNothingAndWritesNothing) {
  struct Row {
    const char* name;
    const char* content;  // nullptr: no state file
  };
  const Row rows[] = {
      {"missing file", nullptr},
      {"invalid JSON", "{\"targets\": {\"ch_sel\": "},
      {"invalid UTF-8", "{\"version\": \"\xff\", \"targets\": {\"ch_sel\": \"x\"}}"},
      {"top level not an object", "[{\"targets\": {\"ch_sel\": \"x\"}}]"},
      {"targets missing", "{\"version\": \"1.0\"}"},
      {"targets an empty object", "{\"version\": \"1.0\", \"targets\": {}}"},
      {"targets not an object", "{\"version\": \"1.0\", \"targets\": [\"ch_sel\"]}"},
  };
  make_target("", "abc", 1'000'000'000);
  set_installed("2.0");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(agent_dir(game_));
    if (row.content) write_file(agent_state_path(game_), row.content);
    hashes_ = 0;
    AgentChanges result = check();
    EXPECT_TRUE(result.changed.empty());
    EXPECT_FALSE(result.version_changed);
    EXPECT_EQ(hashes_, 0);
    if (row.content) {
      EXPECT_EQ(read_file(agent_state_path(game_)), row.content);
    } else {
      EXPECT_FALSE(fs::exists(agent_state_path(game_)));
    }
    EXPECT_FALSE(fs::exists(agent_dir(game_) / "agent_state.json.tmp"));
  }
  // The reader's view of the broken files: an empty object.
  write_file(agent_state_path(game_), "[1, 2]");
  EXPECT_EQ(read_baseline(game_), Baseline{});
}

// Sizes, times and version all match the baseline, so the check ends without reading any game
// file. The text comparison also catches a rewrite of the state.
TEST_F(AgentState, FastPathHashesNothingAndWritesNothing) {
  make_target("", "abc", 1'000'000'000);
  make_target("chapter1_windows", "one", 2'000'000'000);
  set_installed("1.2.0");
  baseline("1.2.0");
  const std::string before = read_file(agent_state_path(game_));
  AgentChanges result = check();
  EXPECT_TRUE(result.changed.empty());
  EXPECT_FALSE(result.version_changed);
  EXPECT_EQ(hashes_, 0);
  EXPECT_EQ(read_file(agent_state_path(game_)), before);
}

TEST_F(AgentState, TouchedButSameFileIsRebased) {
  make_target("", "abc", 1'000'000'000);
  make_target("chapter1_windows", "one", 2'000'000'000);
  set_installed("1.2.0");
  baseline("1.2.0");
  set_mtime_ns(target(""), 7'000'000'100);

  AgentChanges result = check();
  EXPECT_TRUE(result.changed.empty());
  EXPECT_EQ(hashes_, 3);  // the touched file, then both for the new baseline
  const Baseline state = read_baseline(game_);
  EXPECT_EQ(saved_stat(state, "ch_sel"), (TargetStat{3, 7'000'000'100}));
  EXPECT_EQ(saved_hash(state, "ch_sel"), HASH_ABC);

  hashes_ = 0;
  EXPECT_TRUE(check().changed.empty());
  EXPECT_EQ(hashes_, 0);
}

// A game update: new content, new time. Of the same size, the hash tells; of
// another size, the file is another one without hashing.
TEST_F(AgentState, ChangedFileIsReportedAgainUntilANewBaseline) {
  struct Row {
    const char* name;
    const char* content;
    int hashes;
  };
  const Row rows[] = {
      {"same size", "abd", 1},
      {"another size", "abcd", 0},
  };
  set_installed("1.2.0");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(game_);
    fs::create_directories(game_);
    make_target("", "abc", 1'000'000'000);
    make_target("chapter1_windows", "one", 2'000'000'000);
    baseline("1.2.0");
    const std::string before = read_file(agent_state_path(game_));
    make_target("", row.content, 3'000'000'000);

    for (int call = 1; call <= 2; ++call) {
      SCOPED_TRACE(call);
      hashes_ = 0;
      AgentChanges result = check();
      EXPECT_EQ(result.changed, (std::set<std::string>{"ch_sel"}));
      EXPECT_EQ(hashes_, row.hashes);
      EXPECT_EQ(read_file(agent_state_path(game_)), before);
    }
  }
}

TEST_F(AgentState, MissingAndNewTargetsAreReportedWithoutHashing) {
  make_target("", "abc", 1'000'000'000);
  make_target("chapter3_windows", "three", 2'000'000'000);
  set_installed("1.2.0");
  baseline("1.2.0");
  const std::string before = read_file(agent_state_path(game_));
  // ch3 is now in the baseline without a file, and ch4 is a file without a baseline entry.
  // Comparing the two lists settles both, so no content has to be read.
  fs::remove(target("chapter3_windows"));
  make_target("chapter4_windows", "four", 2'000'000'000);

  AgentChanges result = check();
  EXPECT_EQ(result.changed, (std::set<std::string>{"ch3", "ch4"}));
  EXPECT_EQ(hashes_, 0);
  EXPECT_EQ(read_file(agent_state_path(game_)), before);
}

TEST_F(AgentState, OldStateWithoutStatsIsFilledInAndTheFlagSurvivesTheRewrite) {
  make_target("", "abc", 1'000'000'000);
  make_target("chapter1_windows", "one", 2'000'000'000);
  set_installed("1.2.0");
  baseline("1.1");
  edit_state([](ordered_json& s) { s.erase("target_stats"); });

  AgentChanges result = check();
  EXPECT_TRUE(result.changed.empty());
  EXPECT_TRUE(result.version_changed);
  EXPECT_EQ(hashes_, 4);  // both through the slow path, both again for the baseline
  const Baseline state = read_baseline(game_);
  EXPECT_EQ(state.version, "1.2.0");
  EXPECT_TRUE(state.has_stats);
  EXPECT_EQ(saved_stat(state, "ch1"), (TargetStat{3, 2'000'000'000}));

  hashes_ = 0;
  result = check();
  EXPECT_FALSE(result.version_changed);
  EXPECT_EQ(hashes_, 0);
}

TEST_F(AgentState, SavedHashThatIsNotAStringCountsAsChanged) {
  make_target("", "abc", 1'000'000'000);
  baseline("0");
  // The true size is 3. The wrong size 4 forces the hash comparison, which the number 42 can never
  // pass; with matching stats the saved hash would not be looked at.
  edit_state([](ordered_json& s) {
    s["targets"]["ch_sel"] = 42;
    s["target_stats"]["ch_sel"]["size"] = 4;
  });
  EXPECT_EQ(check().changed, (std::set<std::string>{"ch_sel"}));
}

// What the reader takes of a state file: a hash only as a string, a stat only
// as the writer puts it, and every name of "targets" in the file's order.
TEST_F(AgentState, TheBaselineTakesOnlyWhatIsWellFormed) {
  struct Row {
    const char* name;
    std::string text;
    Baseline expected;
  };
  const std::string hash = HASH_ABC;
  const auto with_stat = [&hash](const std::string& stat) {
    return "{\"version\": \"1.0\", \"targets\": {\"ch_sel\": \"" + hash +
           "\"}, \"target_stats\": {\"ch_sel\": " + stat + "}}";
  };
  const Baseline no_stat = {"1.0", {{"ch_sel", {hash, std::nullopt}}}, true};
  const Row rows[] = {
      {"as written",
       "{\"version\": \"1.0\", \"targets\": {\"ch3\": \"" + hash +
           "\", \"ch_sel\": 42}, \"target_stats\": "
           "{\"ch3\": {\"size\": 3, \"mtime_ns\": -5}, \"ch_sel\": {\"size\": 4, \"mtime_ns\": 7}}}",
       {"1.0", {{"ch3", {hash, TargetStat{3, -5}}}, {"ch_sel", {std::nullopt, TargetStat{4, 7}}}}, true}},
      {"negative size", with_stat("{\"size\": -3, \"mtime_ns\": 7}"), no_stat},
      {"fractional size", with_stat("{\"size\": 3.0, \"mtime_ns\": 7}"), no_stat},
      {"size as text", with_stat("{\"size\": \"3\", \"mtime_ns\": 7}"), no_stat},
      {"time missing", with_stat("{\"size\": 3}"), no_stat},
      {"fractional time", with_stat("{\"size\": 3, \"mtime_ns\": 7.5}"), no_stat},
      {"time beyond 64 bits", with_stat("{\"size\": 3, \"mtime_ns\": 9223372036854775808}"), no_stat},
      {"stat not an object", with_stat("[3, 7]"), no_stat},
      {"no stats",
       "{\"version\": \"1.0\", \"targets\": {\"ch_sel\": \"" + hash + "\"}, \"target_stats\": {}}",
       {"1.0", {{"ch_sel", {hash, std::nullopt}}}, false}},
      {"version not a string", "{\"version\": 2, \"targets\": {}, \"target_stats\": []}", {"", {}, false}},
  };
  fs::create_directories(agent_dir(game_));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(agent_state_path(game_), row.text);
    EXPECT_EQ(read_baseline(game_), row.expected);
  }
}

// The one rule of "is this the baseline's file", as the change test and the
// verdict ask it.
TEST_F(AgentState, BaselineMatches) {
  struct Row {
    const char* name;
    Baseline::Target saved;
    std::optional<bool> expected;
    int hashes;
  };
  const Row rows[] = {
      {"no saved hash", {std::nullopt, TargetStat{3, 1'000'000'000}}, std::nullopt, 0},
      {"same size and time, hash not read", {"not read", TargetStat{3, 1'000'000'000}}, true, 0},
      {"another size, hash not read", {HASH_ABC, TargetStat{4, 1'000'000'000}}, false, 0},
      {"same size, another time, same hash", {HASH_ABC, TargetStat{3, 2'000'000'000}}, true, 1},
      {"same size, another time, another hash", {HASH_EMPTY, TargetStat{3, 2'000'000'000}}, false, 1},
      {"no saved stat, same hash", {HASH_ABC, std::nullopt}, true, 1},
      {"no saved stat, another hash", {HASH_EMPTY, std::nullopt}, false, 1},
  };
  make_target("", "abc", 1'000'000'000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Baseline baseline = {"1.0", {{"ch_sel", row.saved}}, true};
    hashes_ = 0;
    EXPECT_EQ(baseline.matches("ch_sel", target(""), counting_hasher()), row.expected);
    EXPECT_EQ(hashes_, row.hashes);
    EXPECT_EQ(baseline.matches("ch1", target(""), counting_hasher()), std::nullopt);
  }
}

// Versions are compared as text, so "1.2" and "1.2.0" differ. A saved version that is empty, null
// or missing gives nothing to compare with and raises no flag, whereas a missing installed version
// counts as "0" and does.
TEST_F(AgentState, VersionFlag) {
  struct Row {
    const char* name;
    std::optional<ordered_json> saved;  // none: the member is missing
    const char* installed;              // nullptr: the settings file records none
    bool expected;
  };
  const Row rows[] = {
      {"same version", ordered_json("1.2.0"), "1.2.0", false},
      {"other version", ordered_json("1.1.0"), "1.2.0", true},
      {"exact text, no version order", ordered_json("1.2"), "1.2.0", true},
      {"nothing installed counts as 0", ordered_json("1.2.0"), nullptr, true},
      {"empty saved version", ordered_json(""), "1.2.0", false},
      {"null saved version", ordered_json(nullptr), "1.2.0", false},
      {"missing saved version", std::nullopt, "1.2.0", false},
  };
  make_target("", "abc", 1'000'000'000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Removing the folder takes the settings file of the row before with it, so the row without an
    // installed version really has none.
    fs::remove_all(dir_ / "cfg");
    if (row.installed) set_installed(row.installed);
    // "x" is only a filler that the edit replaces or removes. The targets match this fresh
    // baseline, so nothing but the version can differ.
    baseline("x");
    edit_state([&](ordered_json& s) {
      if (row.saved) {
        s["version"] = *row.saved;
      } else {
        s.erase("version");
      }
    });
    EXPECT_EQ(check().version_changed, row.expected);
  }
}

TEST_F(AgentState, InitializeWritesABaselineOnlyWhenATargetExists) {
  initialize_agent_state(game_, host_);
  EXPECT_FALSE(fs::exists(agent_state_path(game_)));

  make_target("chapter4_windows", "four", 1'000'000'000);
  initialize_agent_state(game_, host_);
  const Baseline state = read_baseline(game_);
  EXPECT_EQ(state.version, "0");
  ASSERT_EQ(state.targets.size(), 1u);
  EXPECT_EQ(state.targets[0].first, "ch4");
  EXPECT_EQ(state.targets[0].second.sha256, sha256_file(target("chapter4_windows")));

  set_installed("1.5");
  initialize_agent_state(game_, host_);
  EXPECT_EQ(read_baseline(game_).version, "1.5");
}

TEST_F(AgentState, LogLinesAtAFixedLocalTime) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));

  agent_log(game_, "message", Os::other, when);
  agent_log(game_, "Перевод восстановлен", Os::other, when + std::chrono::seconds(1));
  EXPECT_EQ(read_file(agent_dir(game_) / "agent.log"),
            "[2024-03-05 07:08:09] message\n[2024-03-05 07:08:10] Перевод восстановлен\n");
  EXPECT_EQ(detail::agent_log_line(when, "message", Os::windows), "[2024-03-05 07:08:09] message\r\n");
}

TEST_F(AgentState, LogIntoAnUnwritableFolderSilentlyDoesNothing) {
  write_file(agent_dir(game_), "a file where the agent folder should be");
  agent_log(game_, "lost", Os::other);  // noexcept: a failure to log ends nothing
  EXPECT_EQ(read_file(agent_dir(game_)), "a file where the agent folder should be");

  // The log file's own place taken by a folder.
  TempDir other;
  fs::create_directories(agent_dir(other.path()) / "agent.log");
  agent_log(other.path(), "lost", Os::other);
  EXPECT_TRUE(fs::is_directory(agent_dir(other.path()) / "agent.log"));
}

TEST_F(AgentState, LoggingNeverMakesAMissingGameFolder) {
  TempDir dir;
  struct Row {
    const char* name;
    fs::path game;
  };
  const Row rows[] = {
      {"a deleted game folder", dir / "Games" / "DELTARUNE"},
      {"a game folder whose parent is gone too", dir / "Library" / "Games" / "DELTARUNE"},
  };
  fs::create_directories(dir / "Games");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    agent_log(row.game, "Игра не найдена — служба удаляет себя", Os::other);
    EXPECT_FALSE(fs::exists(row.game));
  }
  EXPECT_FALSE(fs::exists(dir / "Library"));
  // An existing game folder gets its agent folder.
  agent_log(dir / "Games", "written", Os::other);
  EXPECT_TRUE(fs::exists(agent_dir(dir / "Games") / "agent.log"));
}
