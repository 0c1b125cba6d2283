// The patch pipeline end to end, twice over one game folder: a release archive
// written with libzip, unpacked, its patch root found, every target rebuilt by
// the sample patcher and installed; then the next release, built from the
// backups that the first one left.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "patch_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "update_protocol/archive.h"
#include "updater/patch/install.h"
#include "updater/patch/patch_root.h"
#include "updater/patch/patcher.h"
#include "updater/window/update_job.h"

namespace fs = std::filesystem;
using namespace patch_testing;
using testing_support::read_file;
using testing_support::write_zip;
using testing_support::ZipMember;

namespace {

// A release that serves both platforms, inside one top folder, as a macOS
// archiver leaves it.
std::vector<ZipMember> release(const std::string& version) {
  const std::string top = "Velmora " + version + "/";
  std::vector<ZipMember> members = {{"__MACOSX/._Velmora", "resource fork"}};
  for (const char* name : {"ch_sel", "ch1", "ch3", "ch4", "ch5"}) {
    json patch = {{"append", " +ru " + version}};
    if (std::string(name) == "ch_sel") patch["translation_version"] = version;
    members.push_back({top + name + "/data.win.json", patch.dump(), ZipMember::Kind::file, true});
    members.push_back({top + name + "/data.mac.json", patch.dump(), ZipMember::Kind::file, true});
  }
  members.push_back({top + "copy/chapter1/lang/ru.txt", "перевод " + version, ZipMember::Kind::file, true});
  members.push_back({top + "copy/ru_data.json", "{\"version\":\"" + version + "\"}"});
  return members;
}

std::vector<updater::PatchedFile> update_to(const PatchFixture& f, const std::string& version) {
  const fs::path staging = f.dir / ("staging-" + version);
  write_zip(staging / "patch.zip", release(version));
  update_protocol::safe_extract(staging / "patch.zip", staging / "extracted");
  const fs::path root = updater::patch_root(staging / "extracted");
  EXPECT_EQ(root, staging / "extracted" / ("Velmora " + version));
  fs::create_directories(staging / "output");
  auto results = updater::build_patched_files(f.game, root, f.helper, staging / "output", {}, nullptr, f.host);
  // As the update job does: the record first, so that the next build knows
  // the translated files for the system's own.
  updater::detail::record_install(f.game, version, results, f.host);
  updater::install_patched_files(results, root, f.game, nullptr, f.host);
  return results;
}

}  // namespace

TEST(PatchPipeline, InstallThenUpdateFromTheBackups) {
  PatchFixture f;
  // Whole seconds: MinGW's library sets file times in whole seconds.
  const fs::file_time_type long_ago =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 300));
  for (const auto& t : f.table.targets) fs::last_write_time(t.target, long_ago);

  for (const auto& r : update_to(f, "1.2.0")) EXPECT_TRUE(r.used_current);
  const std::string marked = read_file(f.target("ch_sel").target);
  EXPECT_NE(marked.find("velmora_translation_version=1.2.0"), std::string::npos);
  EXPECT_EQ(read_file(f.game / "chapter1_windows" / "lang" / "ru.txt"), "перевод 1.2.0");
  EXPECT_EQ(read_file(f.game / "ru_data.json"), "{\"version\":\"1.2.0\"}");

  // The next release is built from the untranslated backups, not from the
  // translated files, and leaves the backups as they were.
  for (const auto& r : update_to(f, "1.3.0")) EXPECT_FALSE(r.used_current);
  for (const auto& t : f.table.targets) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(read_file(t.backup), "untranslated " + t.name);
    EXPECT_EQ(fs::last_write_time(t.backup), long_ago);
    EXPECT_TRUE(read_file(t.target).starts_with("untranslated " + t.name + " +ru 1.3.0"));
  }
  const std::string remarked = read_file(f.target("ch_sel").target);
  EXPECT_EQ(remarked.find("1.2.0"), std::string::npos);
  EXPECT_NE(remarked.find("velmora_translation_version=1.3.0"), std::string::npos);
  EXPECT_EQ(read_file(f.game / "chapter1_windows" / "lang" / "ru.txt"), "перевод 1.3.0");
}
