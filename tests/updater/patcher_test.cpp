// The patcher driver against a real tool: the sample patcher, copied into the
// game's patcher folder and run as a separate process.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "patch_fixture.h"
#include "support/locked_file.h"
#include "support/temp_dir.h"
#include "update_protocol/cancel.h"
#include "updater/patch/patcher.h"
#include "updater/window/update_job.h"

namespace fs = std::filesystem;
using namespace patch_testing;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using update_protocol::CancelEvent;
using update_protocol::UpdateCancelled;
using updater::PatchedFile;

namespace {

// The driver's reports as the update job shows them on its bar: the bar's
// value and the text. Each report gives the platform's number of targets.
using ProgressLog = std::vector<std::pair<int, std::string>>;

// The callback holds references to the log and the fixture, so both must outlive the build. It
// stores the bar value instead of the raw number: the targets are 7 apart, 69 for the first and 97
// for the fifth.
updater::PatchProgress log_progress(ProgressLog& log, const PatchFixture& f) {
  return [&log, &f](int number, int count, const std::string& text) {
    EXPECT_EQ(count, static_cast<int>(f.table.targets.size())) << text;
    log.emplace_back(updater::detail::patch_bar_value(number), text);
  };
}

// Turns a failed build into its message. A build that succeeds gives a text that no expected
// message equals, so the comparison fails. System and filesystem errors derive from
// std::runtime_error and are caught too.
std::string failure_of(const PatchFixture& f) {
  try {
    f.build();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no failure)";
}

// Resolves links in the part of the path that exists and accepts a missing rest, unlike
// fs::canonical. The tool's logged arguments are resolved paths, so a temporary folder reached
// through a link would otherwise compare unequal.
std::string canonical_text(const fs::path& p) { return platform::utf8(fs::weakly_canonical(p)); }

}  // namespace

TEST(BuildPatchedFiles, FirstInstallRunsOncePerTargetOnTheCurrentFile) {
  PatchFixture f;
  ProgressLog progress;
  const auto results = f.build(log_progress(progress, f));

  std::vector<PatchedFile> expected;
  // The last field tells that the build used the current file, true for each target here because
  // no backup exists yet.
  for (const auto& t : f.table.targets) expected.push_back({f.output_file(t.name), t.target, t.backup, true});
  EXPECT_EQ(results, expected);
  EXPECT_EQ(read_file(f.output_file("ch_sel")), "untranslated ch_sel +ru ch_sel");
  EXPECT_EQ(read_file(f.output / "ch5.win"), "untranslated ch5 +ru ch5");
  EXPECT_EQ(progress, (ProgressLog{{69, "Подготовлен патч: ch_sel"},
                                   {76, "Подготовлен патч: ch1"},
                                   {83, "Подготовлен патч: ch3"},
                                   {90, "Подготовлен патч: ch4"},
                                   {97, "Подготовлен патч: ch5"}}));
  EXPECT_EQ(f.run_sources(),
            (std::vector<std::string>{"ch_sel:current", "ch1:current", "ch3:current", "ch4:current", "ch5:current"}));

  // The argument list, paths absolute and resolved, run in the tool's folder.
  const ToolRun first = f.runs().at(0);
  EXPECT_EQ(first.args,
            (std::vector<std::string>{
                canonical_text(f.tool()), "--data-path", canonical_text(f.target("ch_sel").target), "--patcher-file",
                canonical_text(f.patch_file("ch_sel")), "--output", canonical_text(f.output_file("ch_sel"))}));
  EXPECT_EQ(fs::canonical(first.cwd), fs::canonical(f.helper));
}

TEST(BuildPatchedFiles, CandidatesRetriesAndLeftoverOutput) {
  struct Row {
    const char* name;
    const char* backup;             // content of ch1's backup; nullptr: none
    json patch;                     // ch1's patch file
    std::vector<std::string> runs;  // ch1's runs in order
    const char* failure;            // nullptr: success
    bool used_current;
    const char* built_from;  // the source content the output was built from
    bool installed = false;  // the target holds the file that the install record names
  };
  // Rows with `installed` find the target as the system installed it; the
  // others find the game's own file there.
  const Row rows[] = {
      {"backup exists and serves: the current file is never handed over",
       "untranslated ch1 (backup)",
       json::object(),
       {"ch1:backup"},
       nullptr,
       false,
       "untranslated ch1 (backup)",
       true},
      {"the game replaced the target since the backup: the current file serves and is backed up",
       "a stale build",
       {{"fail_unless_source_contains", "untranslated"}},
       {"ch1:current"},
       nullptr,
       true,
       "untranslated ch1",
       false},
      {"205 on the backup, the retry with --skip-timecheck serves",
       "untranslated ch1 (backup)",
       {{"expect_mtime", 1}},
       {"ch1:backup", "ch1:backup+skip"},
       nullptr,
       false,
       "untranslated ch1 (backup)",
       true},
      {"exit 0 without an output file is a failure (a leftover output was deleted first)",
       nullptr,
       {{"no_output", true}},
       {"ch1:current"},
       "Не удалось пропатчить ch1, код 0",
       false,
       nullptr},
      {"the output of a 205 run is deleted before the retry",
       nullptr,
       {{"expect_mtime", 1}, {"output_before_failure", true}, {"with_skip_timecheck", {{"no_output", true}}}},
       {"ch1:current", "ch1:current+skip"},
       "Не удалось пропатчить ch1, код 0",
       false,
       nullptr},
      {"the game's file fails, and its retry too: the code of the last run",
       "a stale build",
       {{"fail_with", 205}, {"with_skip_timecheck", {{"fail_with", 9}}}},
       {"ch1:current", "ch1:current+skip"},
       "Не удалось пропатчить ch1, код 9",
       false,
       nullptr,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PatchFixture f;
    if (row.backup) {
      write_file(f.target("ch1").backup, row.backup);
      // The record decides which source the driver takes. In the first row it names "untranslated
      // ch1", the very content of the target, so the backup is handed over and the output is
      // "untranslated ch1 (backup) +ru ch1". In the second row it names another content, so the
      // target counts as the game's own new file and the run is "ch1:current", although a backup
      // exists.
      f.record_installed("ch1", row.installed ? "untranslated ch1" : "an earlier translation of ch1");
    }
    f.write_patch("ch1", row.patch);
    // A leftover gives the no-output rows their meaning: were it not deleted before the run, exit
    // code 0 together with this old file would look like a finished build.
    write_file(f.output_file("ch1"), "left over from an earlier run");

    std::vector<PatchedFile> results;
    std::string failure;
    try {
      results = f.build();
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }

    std::vector<std::string> ch1_runs;
    bool later_target_run = false;
    for (const std::string& run : f.run_sources()) {
      if (run.starts_with("ch1:")) ch1_runs.push_back(run);
      // ch3 follows ch1 in this table, so a run of it after a failure of ch1 means that the driver
      // went on.
      if (run.starts_with("ch3:")) later_target_run = true;
    }
    EXPECT_EQ(ch1_runs, row.runs);
    if (row.failure) {
      EXPECT_EQ(failure, row.failure);
      // Holds for the leftover and for an output written by a first run that ended with 205: the
      // retry of that row writes none, so the file is gone only if it was deleted in between.
      EXPECT_FALSE(fs::exists(f.output_file("ch1")));
      EXPECT_FALSE(later_target_run);
    } else {
      // Has to stop the test here, because a failed build leaves the list empty and the index
      // below would be out of range.
      ASSERT_EQ(failure, "");
      ASSERT_EQ(results.size(), 5u);
      EXPECT_EQ(results[1],
                (PatchedFile{f.output_file("ch1"), f.target("ch1").target, f.target("ch1").backup, row.used_current}));
      EXPECT_EQ(read_file(f.output_file("ch1")), std::string(row.built_from) + " +ru ch1");
    }
  }
}

// Tries both edges of the range 204 to 206 that earns a second run with --skip-timecheck. With 204
// the runs are "ch_sel:current" and "ch_sel:current+skip", and the message shows 204; with 203 or
// 207 there is one run. ch_sel is the first target, so its failure leaves no other runs in the
// log.
TEST(BuildPatchedFiles, ExitCodeReading) {
  struct Row {
    const char* name;
    int code;
    bool retried;
  };
  const Row rows[] = {
      {"204 asks for a retry", 204, true}, {"205 asks for a retry", 205, true}, {"206 asks for a retry", 206, true},
      {"1 fails at once", 1, false},       {"203 fails at once", 203, false},   {"207 fails at once", 207, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PatchFixture f;
    // The same code on the retry too: a second 204-206 is a plain failure.
    f.write_patch("ch_sel", {{"fail_with", row.code}});
    EXPECT_EQ(failure_of(f), "Не удалось пропатчить ch_sel, код " + std::to_string(row.code));
    const std::vector<std::string> retried = {"ch_sel:current", "ch_sel:current+skip"};
    const std::vector<std::string> once = {"ch_sel:current"};
    EXPECT_EQ(f.run_sources(), row.retried ? retried : once);
  }
}

TEST(BuildPatchedFiles, ExitCodesAreShownUnsigned) {
  // Windows exit codes are unsigned; a crashed tool ends with a status code.
  struct Row {
    // The same 32 bits as the status code, read as signed: 0xC0000005 is -1073741819 here. The
    // rows with the top bit set expect eight hexadecimal digits, the others plain decimal, up to
    // 2147483647.
    int code;
    const char* text;
  };
  const Row rows[] = {
      {0, "0"},
      {1, "1"},
      {255, "255"},
      {0x7fffffff, "2147483647"},
      {static_cast<int>(0xC0000005u), "0xC0000005"},  // access violation
      {static_cast<int>(0xC0000409u), "0xC0000409"},  // stack buffer overrun
      {-1, "0xFFFFFFFF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(updater::detail::exit_code_text(row.code), row.text);
  }
}

TEST(BuildPatchedFiles, MissingPiecesStopWithTheirMessages) {
  struct Row {
    const char* name;
    void (*break_it)(PatchFixture&);
    std::string (*message)(const PatchFixture&);
    // The runs made before the failure show when each piece is checked: a missing tool stops the
    // build before the first run, a missing patch file or target when its turn comes. With ch3's
    // patch gone, ch_sel and ch1 have already run.
    std::vector<std::string> runs;
  };
  const Row rows[] = {
      {"no tool in the patcher folder",
       [](PatchFixture& f) { fs::remove(f.tool()); },
       [](const PatchFixture& f) { return "Не найден компонент обновления: " + platform::utf8(f.tool()); },
       {}},
      {"a patch file missing from the release",
       [](PatchFixture& f) { fs::remove(f.patch_file("ch3")); },
       [](const PatchFixture&) { return std::string("В patch.zip отсутствует ch3/data.win.json"); },
       {"ch_sel:current", "ch1:current"}},
      {"a target file missing from the game",
       [](PatchFixture& f) { fs::remove(f.target("ch4").target); },
       [](const PatchFixture& f) { return "Не найден файл игры: " + platform::utf8(f.target("ch4").target); },
       {"ch_sel:current", "ch1:current", "ch3:current"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PatchFixture f;
    row.break_it(f);
    EXPECT_EQ(failure_of(f), row.message(f));
    EXPECT_EQ(f.run_sources(), row.runs);
  }
}

TEST(BuildPatchedFiles, CancelIsSeenOnlyBetweenTargets) {
  PatchFixture f;
  CancelEvent cancel;
  std::vector<int> values;
  // Set while the third target is being finished: it completes, the fourth never starts.
  EXPECT_THROW(f.build(
                   [&](int number, int, const std::string&) {
                     const int value = updater::detail::patch_bar_value(number);
                     values.push_back(value);
                     // 83 is the bar value of the third target, ch3. The event is set inside the
                     // progress report, and the driver must notice it before it starts ch4.
                     if (value == 83) cancel.set();
                   },
                   &cancel),
               UpdateCancelled);
  EXPECT_EQ(values, (std::vector<int>{69, 76, 83}));
  EXPECT_EQ(f.run_sources(), (std::vector<std::string>{"ch_sel:current", "ch1:current", "ch3:current"}));
  EXPECT_TRUE(fs::exists(f.output_file("ch3")));
  EXPECT_FALSE(fs::exists(f.output_file("ch4")));

  PatchFixture already;
  // The event is still set from the build above, so this one must stop before its first run.
  EXPECT_THROW(already.build({}, &cancel), UpdateCancelled);
  EXPECT_TRUE(already.runs().empty());
}

// A game file that cannot even be looked at (its folder is closed to this
// user) fails with the system's reason, not as "not a plain file", before
// the tool runs at all.
TEST(BuildPatchedFiles, AFileThatCannotBeLookedAtFailsWithTheSystemsReason) {
  if (platform::current_os() == platform::Os::windows) {
    GTEST_SKIP() << "a folder is closed by its modes on POSIX; Wine keeps no access list to close one";
  }
  PatchFixture f;
  // Open on the way down to an ordinary user; the chapter folder closed.
  for (fs::path p = f.game; p != f.dir.path().parent_path(); p = p.parent_path()) {
    // Adds to the bits already there, from the game folder up to and including the temporary
    // folder. Without this the ordinary user could be stopped above the chapter folder, and the
    // test would prove nothing about it.
    fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  const fs::path closed = f.target("ch1").target.parent_path();
  fs::permissions(closed, fs::perms::none);
  std::string failure;
  {
    // Root is not stopped by a folder's modes, so the build has to run as an ordinary user for the
    // closed folder to matter. The block ends this before the modes are restored.
    const testing_support::OrdinaryUserFiles ordinary;
    try {
      f.build();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  // Reopened before the checks, because an ordinary user could neither list nor empty a closed
  // folder afterwards.
  fs::permissions(closed, fs::perms::owner_all);
  EXPECT_NE(failure.find(std::generic_category().message(EACCES)), std::string::npos) << failure;
  EXPECT_FALSE(failure.starts_with("Не обычный файл")) << failure;
  // ch1 is second in the table, yet not even ch_sel has run. A missing target differs: it fails
  // when its turn comes, after the earlier targets were built.
  EXPECT_TRUE(f.runs().empty());
}

TEST(BuildPatchedFiles, ToolThatCannotStartFailsWithTheSystemsError) {
  PatchFixture f;
  write_file(f.target("ch_sel").backup, "backup");
  f.record_installed("ch_sel", "untranslated ch_sel");
  // Not a program on any system (Windows has no execute bit to take away).
  write_file(f.tool(), "not a program");
  // Taking the bits away is not enough to stop the start, since the driver adds execute bits
  // before a run. It is the content that the system must refuse, and that error has to arrive as a
  // system_error.
  fs::permissions(f.tool(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THROW(f.build(), std::system_error);
  EXPECT_TRUE(f.runs().empty());
}

TEST(BuildPatchedFiles, MacTableAndExecuteBitsAddedBeforeEachRun) {
  if (platform::current_os() == platform::Os::windows) GTEST_SKIP() << "Windows files have no execute bits";
  PatchFixture f("mac");
  EXPECT_EQ(f.tool().filename(), "Weftpatch");
  // As unpacked from a download: no execute bits at all.
  fs::permissions(f.tool(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ProgressLog progress;
  const auto results = f.build(log_progress(progress, f));

  // The mac table has four targets and no ch1, so index 1 is ch3 and the last bar value is 90.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[1], (PatchedFile{f.output / "ch3.ios", f.game / "chapter3_mac" / "game.ios",
                                     f.game / "chapter3_mac" / "game.orig.ios", true}));
  EXPECT_EQ(read_file(f.output / "ch_sel.ios"), "untranslated ch_sel +ru ch_sel");
  EXPECT_EQ(progress, (ProgressLog{{69, "Подготовлен патч: ch_sel"},
                                   {76, "Подготовлен патч: ch3"},
                                   {83, "Подготовлен патч: ch4"},
                                   {90, "Подготовлен патч: ch5"}}));
  // Execute added for owner, group and others; the other bits as they were.
  EXPECT_EQ(fs::status(f.tool()).permissions(),
            fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

TEST(RunPatcher, PassesResolvedPathsAndTheRetryFlagInPlace) {
  if (!testing_support::symlinks_supported()) GTEST_SKIP() << "no symbolic links on this system";
  TempDir dir;
  const fs::path real = dir / platform::path_from_utf8("настоящая папка");
  fs::create_directories(real / "bin");
  fs::copy_file(SAMPLE_PATCHER, real / "bin" / "Weftpatch.exe");
  write_file(real / "source.win", "source");
  write_file(real / "patch.json", json{{"append", "+"}, {"log", platform::utf8(dir / "log")}}.dump());
  fs::create_directory_symlink(real, dir / "via");

  // Goes through a directory link and a "..", so the paths handed over differ from the real ones
  // in two ways. The logged arguments must name the real folder, which also has a space and
  // Cyrillic letters in its name.
  const fs::path via = dir / "via" / "bin" / "..";
  EXPECT_EQ(updater::run_patcher(via / "bin" / "Weftpatch.exe", via / "source.win", via / "patch.json", via / "out.win",
                                 true, "win"),
            0);
  EXPECT_EQ(read_file(real / "out.win"), "source+");
  const json line = json::parse(read_file(dir / "log"));
  const std::string r = platform::utf8(fs::canonical(real));
  // The flag stands between the patch file and --output, as the true argument above requests; the
  // order is compared too.
  EXPECT_EQ(line["args"].get<std::vector<std::string>>(),
            (std::vector<std::string>{r + "/bin/Weftpatch.exe", "--data-path", r + "/source.win", "--patcher-file",
                                      r + "/patch.json", "--skip-timecheck", "--output", r + "/out.win"}));
  EXPECT_EQ(line["cwd"].get<std::string>(), r + "/bin");
}
