// Installing rebuilt files with backups, the copy trees and "ru_data.json",
// on real folders; the rebuilt files come from the real driver and the sample
// patcher where that matters.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "patch_fixture.h"
#include "support/temp_dir.h"
#include "update_protocol/cancel.h"
#include "updater/patch/install.h"

namespace fs = std::filesystem;
using namespace patch_testing;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using updater::copy_tree_contents;
using updater::install_patched_files;
using updater::PatchedFile;

namespace {

// Whole seconds: MinGW's library sets file times in whole seconds.
const fs::file_time_type LONG_AGO =
    std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 500));

// Every entry below `root`: a file's content, or "<dir>" for a folder.
// `p` below `root`, with "/" between its parts on every system.
std::string relative_text(const fs::path& p, const fs::path& root) {
  // lexically_relative works on the text of the two paths and does not look at the disk, so it
  // neither follows links nor needs the entry to exist.
  std::string text = platform::utf8(p.lexically_relative(root));
  // The expected maps are written with "/", so a Windows "chapter3_windows\keep.txt" has to become
  // "chapter3_windows/keep.txt" before it can match a key.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The map sorts its keys, so two snapshots compare equal whatever order the file system lists
// entries in. Empty folders count as entries, and a leftover temporary shows up as an extra key.
// Times and permissions are not part of a snapshot; tests that care about them check them
// separately. A missing root makes the iterator throw.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_directory and reading both follow a link, so a link to a file is recorded with the
    // content of the file it points to.
    entries[relative_text(e.path(), root)] = e.is_directory() ? "<dir>" : read_file(e.path());
  }
  return entries;
}

}  // namespace

// Checks content, time and permissions on both sides of the install: the backup must look like the
// old target, and the new target like the rebuilt file.
TEST(InstallPatchedFiles, FirstInstallBacksUpEachTargetWithItsTimesThenReplacesIt) {
  PatchFixture f;
  for (const auto& t : f.table.targets) {
    // A time far in the past tells a backup that carried the target's time over from one that was
    // merely stamped when it was created.
    fs::last_write_time(t.target, LONG_AGO);
    fs::permissions(t.target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
  // What the system keeps of those bits (Windows: only whether it is read-only).
  const fs::perms kept = fs::status(f.table.targets.front().target).permissions();
  // The build leaves the targets as they are and returns the list that the install works from, so
  // the times and permissions set above are still there when the backups are taken.
  const auto results = f.build();
  install_patched_files(results, f.release, f.game, nullptr, f.host);

  for (const auto& t : f.table.targets) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(read_file(t.backup), "untranslated " + t.name);
    EXPECT_EQ(fs::last_write_time(t.backup), LONG_AGO);
    EXPECT_EQ(fs::status(t.backup).permissions(), kept);
    EXPECT_EQ(read_file(t.target), "untranslated " + t.name + " +ru " + t.name);
    // The rebuilt file is still read here, after the install: the install has to copy it, not move
    // it, and the copy has to keep its time.
    EXPECT_EQ(fs::last_write_time(t.target), fs::last_write_time(f.output_file(t.name)));
  }
}

// The folder is set up as after an earlier translation: the target holds translated text and the
// backup holds the original, which must be the source of the new build and survive it.
TEST(InstallPatchedFiles, BackupsThatServedAsSourcesAreLeftUntouched) {
  PatchFixture f;
  for (const auto& t : f.table.targets) {
    write_file(t.target, "translated earlier");
    write_file(t.backup, "original " + t.name);
    fs::last_write_time(t.backup, LONG_AGO);
    // Records the target's present text as installed. With that record the build takes the backup
    // as its source, which the used_current check below confirms.
    f.record_installed(t.name, "translated earlier");
  }
  const auto results = f.build();
  // used_current says that the target itself was the source. Were it true here, the install would
  // have reason to back up "translated earlier" over the original.
  for (const PatchedFile& r : results) EXPECT_FALSE(r.used_current);
  install_patched_files(results, f.release, f.game, nullptr, f.host);

  for (const auto& t : f.table.targets) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(read_file(t.backup), "original " + t.name);
    EXPECT_EQ(fs::last_write_time(t.backup), LONG_AGO);
    // For ch3 this is "original ch3 +ru ch3". A build from the target would have given "translated
    // earlier +ru ch3", a translation of a translation.
    EXPECT_EQ(read_file(t.target), "original " + t.name + " +ru " + t.name);
  }
}

TEST(InstallPatchedFiles, MissingBackupFolderIsCreated) {
  TempDir dir;
  write_file(dir / "game" / "data.win", "current");
  write_file(dir / "out" / "ch_sel.win", "rebuilt");
  const fs::path backup = dir / "game" / platform::path_from_utf8("резерв") / "data.orig.win";
  // The entry is written by hand in the order rebuilt file, target, backup, used_current; true
  // asks for a backup of the current target. The release folder does not exist, so there are no
  // copy trees to merge.
  install_patched_files({{dir / "out" / "ch_sel.win", dir / "game" / "data.win", backup, true}}, dir / "release",
                        dir / "game", nullptr, patch_testing::host_for("win"));
  EXPECT_EQ(read_file(backup), "current");
  EXPECT_EQ(read_file(dir / "game" / "data.win"), "rebuilt");
}

// The same release is merged into the same starting folder for each platform; only the names of
// the destination folders and the set of chapters differ.
TEST(InstallPatchedFiles, CopyTreesOfThePlatformAndRuDataAreMerged) {
  struct Row {
    const char* name;
    const char* platform;
    std::map<std::string, std::string> game_after;  // the whole game folder afterwards
  };
  // The maps list folders as well as files, because snapshot reports both. The release made below
  // has no chapter4 folder, so neither map has one: a chapter without a copy tree is passed over
  // and no empty folder is made for it.
  const Row rows[] = {
      {"windows: chapters 1, 3, 4, 5; chapter 2 and other folders ignored",
       "win",
       {{"chapter1_windows", "<dir>"},
        {"chapter1_windows/lang.txt", "ch1 text"},
        {"chapter3_windows", "<dir>"},
        {"chapter3_windows/keep.txt", "the game's own"},
        {"chapter3_windows/.hidden", "hidden"},
        {"chapter3_windows/empty", "<dir>"},
        {"chapter3_windows/nested", "<dir>"},
        {"chapter3_windows/nested/deep", "<dir>"},
        {"chapter3_windows/nested/deep/font.bin", "new font"},
        {"chapter5_windows", "<dir>"},
        {"chapter5_windows/x.txt", "ch5"},
        {"ru_data.json", "{\"ru\":1}"}}},
      {"mac: chapters 3, 4, 5 only, chapter 1 not read",
       "mac",
       {{"chapter3_windows", "<dir>"},
        {"chapter3_windows/keep.txt", "the game's own"},
        {"chapter3_windows/nested", "<dir>"},
        {"chapter3_windows/nested/deep", "<dir>"},
        {"chapter3_windows/nested/deep/font.bin", "old font"},
        {"chapter3_mac", "<dir>"},
        {"chapter3_mac/.hidden", "hidden"},
        {"chapter3_mac/empty", "<dir>"},
        {"chapter3_mac/nested", "<dir>"},
        {"chapter3_mac/nested/deep", "<dir>"},
        {"chapter3_mac/nested/deep/font.bin", "new font"},
        {"chapter5_mac", "<dir>"},
        {"chapter5_mac/x.txt", "ch5"},
        {"ru_data.json", "{\"ru\":1}"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const fs::path game = dir / "game";
    // Both files lie in the Windows folder on either platform. On "win" the merge replaces
    // font.bin and leaves keep.txt; on "mac" the new files go to chapter3_mac, so font.bin here
    // stays "old font".
    write_file(game / "chapter3_windows" / "keep.txt", "the game's own");
    write_file(game / "chapter3_windows" / "nested" / "deep" / "font.bin", "old font");
    const fs::path copy = dir / "release" / "copy";
    write_file(copy / "chapter1" / "lang.txt", "ch1 text");
    write_file(copy / "chapter2" / "skip.txt", "never copied");
    write_file(copy / "chapter3" / ".hidden", "hidden");
    write_file(copy / "chapter3" / "nested" / "deep" / "font.bin", "new font");
    fs::create_directories(copy / "chapter3" / "empty");
    write_file(copy / "chapter5" / "x.txt", "ch5");
    write_file(copy / "other" / "y.txt", "never copied");
    write_file(copy / "ru_data.json", "{\"ru\":1}");
    // Set after the file is written, since writing it would give it the current time again.
    fs::last_write_time(copy / "chapter5" / "x.txt", LONG_AGO);

    // An empty list of rebuilt files leaves the copy trees and ru_data.json as the install's whole
    // work.
    install_patched_files({}, dir / "release", game, nullptr, patch_testing::host_for(row.platform));

    EXPECT_EQ(snapshot(game), row.game_after);
    // The platform is turned into a std::string first: comparing two const char* with == would
    // compare addresses, not text.
    const fs::path x = game / (std::string(row.platform) == "mac" ? "chapter5_mac" : "chapter5_windows") / "x.txt";
    EXPECT_EQ(fs::last_write_time(x), LONG_AGO);
  }
}

TEST(InstallPatchedFiles, ReleaseWithoutCopyFolderChangesOnlyTargetsAndBackups) {
  PatchFixture f;
  write_file(f.game / "ru_data.json", "from an earlier release");
  write_file(f.game / "chapter1_windows" / "lang.txt", "as it was");
  // Taken before the build, so the final comparison would also catch anything the build itself
  // left in the game folder. The ru_data.json and lang.txt written above must come through
  // unchanged.
  auto expected = snapshot(f.game);
  const auto results = f.build();
  install_patched_files(results, f.release, f.game, nullptr, f.host);

  for (const auto& t : f.table.targets) {
    const std::string target = relative_text(t.target, f.game);
    const std::string backup = relative_text(t.backup, f.game);
    // The backup entry has to be filled before the target's text grows. For ch3 the backup becomes
    // "untranslated ch3" and the target "untranslated ch3 +ru ch3"; in the other order both would
    // carry the suffix.
    expected[backup] = expected[target];
    expected[target] += " +ru " + t.name;
  }
  EXPECT_EQ(snapshot(f.game), expected);
}

// What would stop the copy trees half-way is found before the first target
// is replaced: a link in the game's chapter folder, a link in the unpacked
// tree. Nothing of the game is changed then.
TEST(InstallPatchedFiles, ALinkInTheCopyTreesIsRefusedBeforeAnyTargetChanges) {
  if (platform::current_os() == platform::Os::windows) {
    GTEST_SKIP() << "symbolic links are made on POSIX here; Wine shows a host's link as what it points to";
  }
  struct Row {
    const char* name;
    const char* message_start;
    std::function<void(const PatchFixture&, const fs::path& outside)> plant;
  };
  const Row rows[] = {
      {"a link in the game's chapter folder", "Ссылка вместо файла или папки игры",
       [](const PatchFixture& f, const fs::path& outside) {
         // The release needs a file of the same name as the link, so that the merge would have to
         // write to it. A copy that followed the link would put "new" into outside.txt, which the
         // last check of the loop would show.
         write_file(f.release / "copy" / "chapter3" / "x.txt", "new");
         fs::create_directories(f.game / "chapter3_windows");
         fs::create_symlink(outside, f.game / "chapter3_windows" / "x.txt");
       }},
      {"a link in the unpacked tree", "Не обычный файл в архиве перевода",
       [](const PatchFixture& f, const fs::path& outside) {
         fs::create_directories(f.release / "copy" / "chapter5");
         fs::create_symlink(outside, f.release / "copy" / "chapter5" / "x.txt");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PatchFixture f;
    const fs::path outside = f.dir / "outside.txt";
    write_file(outside, "outside");
    row.plant(f, outside);
    const auto results = f.build();
    // Taken after the link is planted and the build is done, so any difference later comes from
    // the install alone.
    const auto before = snapshot(f.game);
    // A plain try block is used because the message is checked too. fs::filesystem_error is also a
    // std::runtime_error and would be caught here, so it is the start of the message that tells
    // the intended refusal from a chance file error.
    try {
      install_patched_files(results, f.release, f.game, nullptr, f.host);
      ADD_FAILURE() << "the install went on";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(row.message_start)) << e.what();
    }
    EXPECT_EQ(snapshot(f.game), before);
    EXPECT_EQ(read_file(outside), "outside");
  }
}

TEST(InstallPatchedFiles, CancelBeforeTheCallCopiesNothing) {
  PatchFixture f;
  const auto results = f.build();
  // Gives the merge something to copy as well, so a cancel that stopped just the targets would
  // still show in the snapshot.
  write_file(f.release / "copy" / "ru_data.json", "{}");
  const auto before = snapshot(f.game);
  update_protocol::CancelEvent cancel;
  cancel.set();
  EXPECT_THROW(install_patched_files(results, f.release, f.game, &cancel, f.host), update_protocol::UpdateCancelled);
  EXPECT_EQ(snapshot(f.game), before);
}

// Every copy is made before the first file changes: a copy that fails (here
// a rebuilt file gone) leaves the game folder as it was, without a temporary.
TEST(InstallPatchedFiles, AFailedCopyChangesNothing) {
  PatchFixture f;
  auto results = f.build();
  // The second entry is removed, not the first, so there is a good file ahead of the failing one
  // that must not be installed or leave its copy behind.
  fs::remove(results[1].output);
  const auto before = snapshot(f.game);
  EXPECT_THROW(install_patched_files(results, f.release, f.game, nullptr, f.host), fs::filesystem_error);
  EXPECT_EQ(snapshot(f.game), before);
}

// Every copy is made first; a file that cannot be put in place ends the
// install right there, as in a one-by-one install.
TEST(InstallPatchedFiles, AFileThatCannotBePutInPlaceEndsTheInstallThere) {
  TempDir dir;
  const fs::path game = dir / "game";
  for (const char* name : {"a", "b", "c"}) write_file(dir / "out" / name, std::string("new ") + name);
  write_file(game / "a.win", "old a");
  write_file(game / "b.win" / "inside", "a folder where a file belongs");  // the rename over it fails
  write_file(game / "c.win", "old c");
  // The three entries show the three outcomes: "a" is already replaced and stays so, "b" fails,
  // "c" is not reached. Only "c" asks for a backup, so a c.orig.win in the snapshot would mean
  // that work went on, or that backups were taken ahead of their turn.
  const std::vector<PatchedFile> results = {
      {dir / "out" / "a", game / "a.win", game / "a.orig.win", false},
      {dir / "out" / "b", game / "b.win", game / "b.orig.win", false},
      {dir / "out" / "c", game / "c.win", game / "c.orig.win", true},
  };
  EXPECT_THROW(install_patched_files(results, dir / "release", game, nullptr, patch_testing::host_for("win")),
               fs::filesystem_error);
  // No copy is left beside a target or a backup, and the later file's
  // backup is not taken.
  EXPECT_EQ(snapshot(game), (std::map<std::string, std::string>{{"a.win", "new a"},
                                                                {"b.win", "<dir>"},
                                                                {"b.win/inside", "a folder where a file belongs"},
                                                                {"c.win", "old c"}}));
}

// A regular file and an absent path are both accepted without an exception, and not even the
// destination folder is created.
TEST(CopyTreeContents, SourceThatIsNotAFolderDoesNothing) {
  TempDir dir;
  write_file(dir / "file.txt", "x");
  copy_tree_contents(dir / "file.txt", dir / "dest");
  copy_tree_contents(dir / "absent", dir / "dest2");
  EXPECT_FALSE(fs::exists(dir / "dest"));
  EXPECT_FALSE(fs::exists(dir / "dest2"));
}

TEST(CopyTreeContents, CarriesEmptyFoldersHiddenEntriesAndKeepsTheRest) {
  TempDir dir;
  const fs::path source = dir / platform::path_from_utf8("источник");
  const fs::path destination = dir / platform::path_from_utf8("назначение") / "below";
  fs::create_directories(source / ".hidden folder" / "empty");
  write_file(source / "a" / platform::path_from_utf8("файл.txt"), "new");
  // Made read-only after its content is written, as a later write could fail. The file it replaces
  // is an ordinary one, so matching permissions at the end must come from the source.
  fs::permissions(source / "a" / platform::path_from_utf8("файл.txt"), fs::perms::owner_read);
  // Read back instead of assumed, because the system may not keep exactly the bits that were asked
  // for.
  const fs::perms kept = fs::status(source / "a" / platform::path_from_utf8("файл.txt")).permissions();
  write_file(destination / "a" / platform::path_from_utf8("файл.txt"), "old");
  write_file(destination / "a" / "other.txt", "stays");
  copy_tree_contents(source, destination);
  EXPECT_EQ(snapshot(destination), (std::map<std::string, std::string>{{".hidden folder", "<dir>"},
                                                                       {".hidden folder/empty", "<dir>"},
                                                                       {"a", "<dir>"},
                                                                       {"a/файл.txt", "new"},
                                                                       {"a/other.txt", "stays"}}));
  EXPECT_EQ(fs::status(destination / "a" / platform::path_from_utf8("файл.txt")).permissions(), kept);
}
