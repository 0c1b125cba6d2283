#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "platform/system.h"
#include "platform/text.h"
#include "support/child_process.h"
#include "support/locked_file.h"
#include "support/temp_dir.h"
#include "update_protocol/settings.h"

namespace fs = std::filesystem;
using update_protocol::INI_SECTION;
using update_protocol::IniModel;
using update_protocol::IniSection;
using update_protocol::is_enabled_value;
namespace detail = update_protocol::detail;
using testing_support::native_lines;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The settings file at a fresh temporary path, for one test.
class SettingsFile : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path path_ = dir_ / "cfg" / "velmora_updater.ini";
  update_protocol::SettingsFile settings_{path_};
};

// Temporary files that writers left in `folder`.
int temporaries_in(const fs::path& folder) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().extension() == ".tmp";
  return count;
}

}  // namespace

TEST(IsEnabledValue, NumbersAndWords) {
  struct Row {
    const char* value;
    bool enabled;
  };
  const Row rows[] = {
      {"1", true},      {"2", true},      {"1.0", true},      {"-1", true},   {"+0.5", true}, {".5", true},
      {"5.", true},     {"1e3", true},    {"0e5", false},     {"1E-2", true}, {"inf", true},  {"-Infinity", true},
      {"nan", true},    {"NaN", true},    {"on", true},       {"Yes", true},  {"TRUE", true}, {" \"1\" ", true},
      {"\"on\"", true}, {"0", false},     {"0.0", false},     {"-0", false},  {"", false},    {"off", false},
      {"no", false},    {"false", false}, {"enabled", false}, {"0x1", false}, {"1e", false},  {"e1", false},
      {".", false},     {"1.2.3", false}, {"\"\"", false},    {"  ", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("value: [") + row.value + "]");
    EXPECT_EQ(is_enabled_value(row.value), row.enabled);
  }
}

TEST(ParseIni, ReadsSectionsEntriesAndDelimiters) {
  IniModel model = detail::parse_ini(
      "\xEF\xBB\xBF; comment\n[Game]\nVolume: 7\n  # indented comment\nname = Kris = hero\n\n[VELMORA]\n"
      "vel_version = \"1.2\"\nVel_Version = other\nnote = a # not a comment\n");
  ASSERT_EQ(model.sections.size(), 2u);
  EXPECT_EQ(model.sections[0].name, "Game");
  EXPECT_EQ(*model.sections[0].find("Volume"), "7");
  EXPECT_EQ(*model.sections[0].find("name"), "Kris = hero");
  const IniSection* v = model.section("VELMORA");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v->find("vel_version"), "\"1.2\"");
  EXPECT_EQ(*v->find("Vel_Version"), "other");  // keys are case-sensitive
  EXPECT_EQ(*v->find("note"), "a # not a comment");
  EXPECT_EQ(model.section("velmora"), nullptr);
}

TEST(ParseIni, LinesNotUnderstoodAreKeptInPlaceAndReadingGoesOn) {
  IniModel model = detail::parse_ini("[VELMORA]\nvel_version = 3\nbad = \xFF\xFE\nvel_latest_version = 4\n");
  const IniSection* v = model.section("VELMORA");
  EXPECT_EQ(*v->find("vel_version"), "3");
  ASSERT_NE(v->find("vel_latest_version"), nullptr);
  EXPECT_EQ(*v->find("vel_latest_version"), "4");
  EXPECT_EQ(v->find("bad"), nullptr);
  EXPECT_EQ(detail::format_ini(model, platform::Os::other),
            "[VELMORA]\nvel_version = 3\nbad = \xFF\xFE\nvel_latest_version = 4\n\n");
}

TEST(FormatIni, AKeptLineThatBeginsWithAByteOrderMarkReadsBackAsItWas) {
  // The file's own mark is dropped; the kept line's stays.
  const std::string text =
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      "kept line\n[VELMORA]\nvel_version = 1\n";
  const IniModel model = detail::parse_ini(text);
  ASSERT_EQ(model.sections.size(), 2u);
  ASSERT_EQ(model.sections[0].verbatim.size(), 1u);
  EXPECT_EQ(model.sections[0].verbatim[0].second,
            "\xEF\xBB\xBF"
            "kept line");
  const std::string written = detail::format_ini(model, platform::Os::other);
  EXPECT_EQ(written,
            "\xEF\xBB\xBF\xEF\xBB\xBF"
            "kept line\n\n[VELMORA]\nvel_version = 1\n\n");
  EXPECT_EQ(detail::parse_ini(written).sections[0].verbatim, model.sections[0].verbatim);
}

TEST(FormatIni, LayoutAndPlatformLineEnds) {
  IniModel model = detail::parse_ini("[A]\nk=v\n[VELMORA]\nvel_version:2\n");
  EXPECT_EQ(detail::format_ini(model, platform::Os::other), "[A]\nk = v\n\n[VELMORA]\nvel_version = 2\n\n");
  EXPECT_EQ(detail::format_ini(model, platform::Os::windows),
            "[A]\r\nk = v\r\n\r\n[VELMORA]\r\nvel_version = 2\r\n\r\n");
}

TEST_F(SettingsFile, DefaultsWithoutAFileAndNothingCreated) {
  EXPECT_EQ(settings_.current_version(), "0");
  EXPECT_EQ(settings_.latest_cached_version(), "0");
  EXPECT_FALSE(settings_.checks_disabled());
  EXPECT_FALSE(settings_.consume_patch_request());
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(fs::exists(path_.parent_path()));
}

TEST_F(SettingsFile, GettersStripQuotesAndTreatEmptyAsAbsent) {
  write_file(path_, "[VELMORA]\nvel_version = \" 1.5 \"\nvel_latest_version =\nvel_disable_update_checks = \"yes\"\n");
  EXPECT_EQ(settings_.current_version(), " 1.5 ");  // white space inside the quotes stays
  EXPECT_EQ(settings_.latest_cached_version(), " 1.5 ");
  EXPECT_TRUE(settings_.checks_disabled());
  write_file(path_, "[VELMORA]\nvel_version =\nvel_latest_version = 2.0\n");
  EXPECT_EQ(settings_.current_version(), "0");
  EXPECT_EQ(settings_.latest_cached_version(), "2.0");
}

TEST_F(SettingsFile, WriteKeepsEverythingElseInOrder) {
  write_file(path_,
             "\xEF\xBB\xBF# written by the game\n[Game]\nVolume: 7\nname = Kris\n\n[VELMORA]\nvel_request_patch = 1.0\n"
             "vel_version = \"1.1\"\n[Other]\nkey = value ; kept\n");
  settings_.write_ini_values({{"vel_version", "2.0"}, {"vel_latest_version", "2.0"}});
  EXPECT_EQ(read_file(path_),
            native_lines("[Game]\nVolume = 7\nname = Kris\n\n[VELMORA]\nvel_request_patch = 1.0\nvel_version = 2.0\n"
                         "vel_latest_version = 2.0\n\n[Other]\nkey = value ; kept\n\n"));
  EXPECT_EQ(temporaries_in(path_.parent_path()), 0);
}

TEST_F(SettingsFile, ConsumeKeepsEveryByteItDoesNotUnderstand) {
  // The game writes its own sections, some of them in the system's code page
  // (here CP1251 for "Игрок"), and lines this reader has no use for.
  const std::string cp1251_line = "name = \xC8\xE3\xF0\xEE\xEA";
  write_file(path_, "[VELMORA]\nvel_request_patch = 1\n[Game]\n" + cp1251_line +
                        "\r\nvolume = 7\nfullscreen\n[Other]\nk = v\n");
  EXPECT_TRUE(settings_.consume_patch_request());
  EXPECT_EQ(read_file(path_), native_lines("[VELMORA]\nvel_request_patch = 0\n\n[Game]\n" + cp1251_line +
                                           "\nvolume = 7\nfullscreen\n\n[Other]\nk = v\n\n"));
  EXPECT_FALSE(settings_.consume_patch_request());

  // A request that stands after such a line is seen and cleared all the same.
  write_file(path_, "[Game]\n" + cp1251_line + "\n[VELMORA]\nvel_request_patch = 1\nvel_version = 2\n");
  EXPECT_TRUE(settings_.consume_patch_request());
  EXPECT_EQ(read_file(path_),
            native_lines("[Game]\n" + cp1251_line + "\n\n[VELMORA]\nvel_request_patch = 0\nvel_version = 2\n\n"));
  EXPECT_EQ(settings_.current_version(), "2");
}

TEST_F(SettingsFile, EntriesBeforeAnyHeaderSurviveARewrite) {
  write_file(path_, "orphan = 1\n[VELMORA]\nvel_version = 1\n");
  settings_.write_ini_values({{"vel_version", "2"}});
  EXPECT_EQ(read_file(path_), native_lines("orphan = 1\n\n[VELMORA]\nvel_version = 2\n\n"));
  settings_.write_ini_values({{"vel_version", "3"}});
  EXPECT_EQ(read_file(path_), native_lines("orphan = 1\n\n[VELMORA]\nvel_version = 3\n\n"));
}

TEST_F(SettingsFile, ConsumeRequestClearsItOnce) {
  write_file(path_, "[Game]\na = 1\n[VELMORA]\nvel_request_patch = 1.0\nvel_version = 3\n");
  EXPECT_TRUE(settings_.consume_patch_request());
  EXPECT_EQ(read_file(path_), native_lines("[Game]\na = 1\n\n[VELMORA]\nvel_request_patch = 0\nvel_version = 3\n\n"));
  EXPECT_FALSE(settings_.consume_patch_request());
}

TEST_F(SettingsFile, FailedReplaceKeepsTheOldFileAndRemovesItsTemporary) {
  // A settings path whose name has no suffix, occupied by a folder: the
  // rename cannot put the new file there.
  fs::path path = dir_ / "settings";
  const update_protocol::SettingsFile settings{path};
  fs::create_directories(path);
  EXPECT_THROW(settings.write_ini_values({{"vel_version", "1"}}), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(temporaries_in(dir_.path()), 0);
}

TEST_F(SettingsFile, ConsumeWhoseWriteFailsLeavesTheRequestPending) {
  // A name so long that no temporary file can be made beside it.
  const fs::path path = dir_ / (std::string(240, 's') + ".ini");
  const update_protocol::SettingsFile settings{path};
  write_file(path, "[VELMORA]\nvel_request_patch = yes\n");
  EXPECT_THROW(settings.consume_patch_request(), fs::filesystem_error);
  EXPECT_EQ(read_file(path), "[VELMORA]\nvel_request_patch = yes\n");
}

// Several processes write the file at once (the window, the wrapper, the
// agent, the game): each has a temporary file of its own, so none fails and
// none empties the file that another puts in place. The last replace wins,
// but the game's section is never lost.
TEST_F(SettingsFile, ConcurrentWritersNeverFailAndLoseNoSection) {
  write_file(path_, "[Game]\nname = Kris\nvolume = 7\n[VELMORA]\nvel_version = 1.0\n");
  const std::string game_section = native_lines("[Game]\nname = Kris\nvolume = 7\n\n[VELMORA]\nvel_version = 1.0\n");
  std::vector<std::unique_ptr<testing_support::ChildProcess>> writers;
  for (int id = 0; id < 4; ++id) {
    writers.push_back(std::make_unique<testing_support::ChildProcess>(
        std::vector<std::string>{SETTINGS_WRITER_CHILD, platform::utf8(path_), std::to_string(id), "20"}));
  }
  for (auto& writer : writers) EXPECT_EQ(writer->wait(), 0) << writer->errors();
  const std::string text = read_file(path_);
  EXPECT_TRUE(text.starts_with(game_section)) << text;
  const IniModel model = detail::parse_ini(text);
  const IniSection* ours = model.section(INI_SECTION);
  ASSERT_NE(ours, nullptr);
  int last_rounds = 0;
  for (int id = 0; id < 4; ++id) {
    const std::string* value = ours->find("writer_" + std::to_string(id));
    last_rounds += value && *value == "19";
  }
  EXPECT_GE(last_rounds, 1) << text;  // the writer that ended last, at least
  EXPECT_EQ(temporaries_in(path_.parent_path()), 0);
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsNeverWrittenOver) {
  const std::string game_settings = "[Game]\nname = Kris\n[VELMORA]\nvel_version = 1\n";
  write_file(path_, game_settings);
  // The player may write beside the file.
  fs::permissions(path_.parent_path(), fs::perms::all);
  testing_support::UnreadableFile held(path_);
  if (!held.unreadable()) GTEST_SKIP() << "this file system keeps no reader out";
  {
    // Root reads every file: the writer meets the modes as a player does.
    const testing_support::OrdinaryUserFiles as_a_player;
    // Unreadable for longer than the writer waits: refused, the file kept.
    try {
      settings_.write_ini_values({{"vel_version", "2"}});
      ADD_FAILURE() << "written over a file it could not read";
    } catch (const fs::filesystem_error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot read settings file"), std::string::npos) << e.what();
    }
    EXPECT_EQ(settings_.current_version(), "0") << "a reader gets the defaults meanwhile";
  }
  held.release();
  EXPECT_EQ(read_file(path_), game_settings);
  EXPECT_EQ(temporaries_in(path_.parent_path()), 0);

  // Unreadable for a moment (another program replacing it): the writer
  // waits and then keeps everything. The file is let go only once the
  // write has begun, so the write cannot end sooner.
  testing_support::UnreadableFile briefly(path_);
  ASSERT_TRUE(briefly.unreadable());
  constexpr auto HELD_FOR = std::chrono::milliseconds(300);
  std::atomic<bool> writing{false};
  std::thread releaser([&] {
    while (!writing) std::this_thread::yield();
    std::this_thread::sleep_for(HELD_FOR);
    briefly.release();
  });
  std::chrono::steady_clock::duration waited{};
  {
    const testing_support::OrdinaryUserFiles as_a_player;
    const auto started = std::chrono::steady_clock::now();
    writing = true;
    settings_.write_ini_values({{"vel_version", "2"}});
    waited = std::chrono::steady_clock::now() - started;
  }
  releaser.join();
  EXPECT_GE(waited, HELD_FOR) << "the write ended while the file could not be read";
  EXPECT_EQ(read_file(path_), native_lines("[Game]\nname = Kris\n\n[VELMORA]\nvel_version = 2\n\n"));
}

TEST_F(SettingsFile, ReaderRacingWriterSeesOldOrNewNeverPartial) {
  settings_.write_ini_values({{"vel_version", "1"}, {"padding", std::string(64 * 1024, 'x')}});
  const std::string a = read_file(path_);
  settings_.write_ini_values({{"vel_version", "2"}});
  const std::string b = read_file(path_);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) settings_.write_ini_values({{"vel_version", i % 2 ? "1" : "2"}});
    stop = true;
  });
  int reads = 0;
  bool partial = false;
  while (!stop && !partial) {
    // On Windows an open can fail while the rename replaces the file; that
    // is no partial file, so only what could be opened counts.
    std::ifstream in(path_, std::ios::binary);
    if (!in) continue;
    const std::string seen{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    partial = !(seen == a || seen == b);
    EXPECT_FALSE(partial) << "partial file of " << seen.size() << " bytes";
    ++reads;
    in.close();
    // A reader that never lets go would keep a Windows writer out for good.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writer.join();
  EXPECT_GT(reads, 0);
}
