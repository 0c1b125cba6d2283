/*
 * Checks which folder of an extracted release is returned as the patch's root. The first test
 * builds each row's small tree in a temporary folder of its own and compares the returned path
 * with the expected one. The second pins that a folder which cannot be listed raises a filesystem
 * error instead of being returned as its own root.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/temp_dir.h"
#include "updater/patch/patch_root.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

TEST(PatchRoot, FoundByTheThreeRules) {
  struct Row {
    const char* name;
    std::vector<const char*> entries;  // below the extraction folder; a trailing "/" makes a folder
    const char* root;                  // relative; "" is the extraction folder itself
  };
  const Row rows[] = {
      {"folder 'patch' wins over everything beside it",
       {"patch/", "Velmora/ch_sel/", "ch_sel/", "readme.txt"},
       "patch"},
      {"one folder of any name holding ch_sel, with __MACOSX", {"Перевод 1.2/ch_sel/", "__MACOSX/x"}, "Перевод 1.2"},
      {"one folder holding ch_sel", {"release/ch_sel/data.win.json", "release/copy/"}, "release"},
      {"one folder without ch_sel", {"release/ch1/"}, ""},
      {"two folders", {"a/ch_sel/", "b/"}, ""},
      {"a single file", {"ch_sel"}, ""},
      {"targets at the top", {"ch_sel/", "ch1/", "ch3/", "copy/"}, ""},
      {"a file named 'patch' is not the folder", {"patch", "release/ch_sel/"}, ""},
      {"ch_sel as a file inside the one folder", {"release/ch_sel"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const fs::path extracted = dir / "extracted";
    fs::create_directories(extracted);
    for (const char* e : row.entries) {
      const std::string entry = e;
      const fs::path p = extracted / platform::path_from_utf8(entry);
      // The slash decides the kind: "ch_sel/" makes a folder, "ch_sel" a one-byte file.
      if (entry.back() == '/') {
        fs::create_directories(p);
      } else {
        write_file(p, "x");
      }
    }
    // The empty root is handled apart because appending an empty path adds a trailing separator,
    // and the two paths would then compare unequal.
    const fs::path expected = *row.root ? extracted / platform::path_from_utf8(row.root) : extracted;
    EXPECT_EQ(updater::patch_root(extracted), expected);
  }
}

TEST(PatchRoot, FailsOnlyWhenTheFolderCannotBeListed) {
  TempDir dir;
  EXPECT_THROW(updater::patch_root(dir / "absent"), fs::filesystem_error);
}
