// The translation marker: the streamed search and the one-entry verdict cache,
// on real files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "support/temp_dir.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/translation_marker.h"
#include "updater/patch/game_layout.h"

namespace fs = std::filesystem;
using namespace updater;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Through the platform layer: it keeps the system's full precision, where
// MinGW's library would round the time to whole seconds.
void shift_mtime(const fs::path& p, std::chrono::seconds by) {
  platform::set_last_write_ns(p, platform::last_write_ns(p) + std::chrono::nanoseconds(by).count());
}

class MarkerTest : public ::testing::Test {
 protected:
  void SetUp() override { detail::clear_marker_cache(); }
  void TearDown() override { detail::clear_marker_cache(); }
  std::uint64_t files_read() const { return detail::marker_reads().files - files_before_; }

  TempDir dir_;
  std::uint64_t files_before_ = detail::marker_reads().files;
};

}  // namespace

TEST(StreamContains, FindsTheNeedleWhereverTheBlocksFall) {
  const std::string needle = "MARK!";
  struct Row {
    const char* name;
    std::string text;
    std::size_t block;
    bool found;
  };
  const Row rows[] = {
      {"empty stream", "", 8, false},
      {"needle alone", "MARK!", 8, true},
      {"absent", std::string(100, 'x'), 8, false},
      {"only a prefix at the end", std::string(30, 'x') + "MARK", 8, false},
      {"near miss across a border", "xxxxxxMARKxxxxxx!ARK!", 8, false},
      {"block smaller than the needle", "abcMARK!def", 2, true},
      {"one block holds the file", "abMARK!cd", 1 << 20, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream in(row.text);
    EXPECT_EQ(detail::stream_contains(in, needle, row.block), row.found);
  }
  // Every position relative to the block borders, straddling ones included.
  for (std::size_t block : {5u, 6u, 8u, 13u}) {
    for (std::size_t at = 0; at < 40; ++at) {
      SCOPED_TRACE("block " + std::to_string(block) + ", needle at " + std::to_string(at));
      std::string text(at, 'x');
      text += needle + std::string(7, 'y');
      std::istringstream in(text);
      EXPECT_TRUE(detail::stream_contains(in, needle, block));
    }
  }
}

TEST_F(MarkerTest, VerdictOfTheChapterSelectFile) {
  const fs::path game = dir_ / "game";
  fs::create_directories(game);
  EXPECT_EQ(root_is_translated(game, WINDOWS_LAYOUT), std::nullopt) << "no chapter-select file";

  // Big enough to span several blocks, marker at the very end.
  std::string content(3 * detail::MARKER_BLOCK_SIZE + 11, '\0');
  write_file(game / "data.win", content);
  EXPECT_EQ(root_is_translated(game, WINDOWS_LAYOUT), false);
  content.replace(content.size() - AGENT_TRANSLATION_MARKER.size(), AGENT_TRANSLATION_MARKER.size(),
                  AGENT_TRANSLATION_MARKER);
  write_file(game / "data.win", content);
  shift_mtime(game / "data.win", std::chrono::seconds(5));
  EXPECT_EQ(root_is_translated(game, WINDOWS_LAYOUT), true);

  // The macOS layout tests its own file ("game.ios").
  EXPECT_EQ(root_is_translated(game, "mac"), std::nullopt);
  write_file(game / "game.ios", "..velmora_translation_version..");
  EXPECT_EQ(root_is_translated(game, "mac"), true);

  // A folder where the file should be, and a removed file: undetermined.
  fs::remove(game / "data.win");
  EXPECT_EQ(root_is_translated(game, WINDOWS_LAYOUT), std::nullopt);
  fs::create_directory(game / "data.win");
  EXPECT_EQ(root_is_translated(game, WINDOWS_LAYOUT), std::nullopt);
}

TEST_F(MarkerTest, AnUnchangedFileIsReadOnceAndAgainWhenItsTimeOrSizeMoves) {
  const fs::path game = dir_ / "game";
  const fs::path file = game / "data.win";
  write_file(file, "header velmora_translation_version trailer");

  EXPECT_EQ(root_is_translated(game, WINDOWS_LAYOUT), true);
  EXPECT_EQ(files_read(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(root_is_translated(game, WINDOWS_LAYOUT), true);
  EXPECT_EQ(files_read(), 1u) << "the cached verdict answers";

  // Same size, new time: read again. The content changed in place while the
  // verdict was cached, so only the new read can see it.
  const auto before = platform::last_write_ns(file);
  write_file(file, "header velmora_translation_VERSION trailer");
  platform::set_last_write_ns(file, before);
  EXPECT_EQ(root_is_translated(game, WINDOWS_LAYOUT), true) << "same size and time: the cache answers";
  EXPECT_EQ(files_read(), 1u);
  shift_mtime(file, std::chrono::seconds(2));
  EXPECT_EQ(root_is_translated(game, WINDOWS_LAYOUT), false);
  EXPECT_EQ(files_read(), 2u);

  // New size, same time: read again.
  const auto time = platform::last_write_ns(file);
  write_file(file, "velmora_translation_version");
  platform::set_last_write_ns(file, time);
  EXPECT_EQ(root_is_translated(game, WINDOWS_LAYOUT), true);
  EXPECT_EQ(files_read(), 3u);
  EXPECT_EQ(root_is_translated(game, WINDOWS_LAYOUT), true);
  EXPECT_EQ(files_read(), 3u);

  // Another game folder takes the one entry; coming back reads again.
  write_file(dir_ / "other" / "data.win", "untranslated");
  EXPECT_EQ(root_is_translated(dir_ / "other", WINDOWS_LAYOUT), false);
  EXPECT_EQ(root_is_translated(game, WINDOWS_LAYOUT), true);
  EXPECT_EQ(files_read(), 5u);
}
