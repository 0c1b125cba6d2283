#pragma once
// A whole update scenario on real parts: a game folder with untranslated data
// files and the sample patcher in its patcher folder, a builds tree signed
// with the test key and served by the loopback builds server, a settings file
// and a temporary folder of its own (so the update job's staging folders can
// be watched).

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "support/builds_server.h"
#include "support/signed_tree.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "test_host.h"
#include "updater/entry/check_latest.h"
#include "updater/patch/patcher.h"
#include "updater/patch/game_layout.h"

namespace sandbox_testing {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::read_file;
using testing_support::write_file;
using testing_support::ZipMember;

// A release that every target can be built from: each patch appends
// " +ru {version}", the chapter-select one adds the translation marker; with
// a copy tree for chapters 1 and 3 and "ru_data.json".
inline std::vector<ZipMember> release_members(const std::string& version) {
  std::vector<ZipMember> members;
  for (const char* name : {"ch_sel", "ch1", "ch3", "ch4", "ch5"}) {
    json patch = {{"append", " +ru " + version}};
    if (std::string(name) == "ch_sel") patch["translation_version"] = version;
    members.push_back({std::string(name) + "/data.win.json", patch.dump(), ZipMember::Kind::file, true});
  }
  members.push_back({"copy/chapter1/lang/ru.txt", "перевод " + version, ZipMember::Kind::file, true});
  members.push_back({"copy/chapter3/empty/", "", ZipMember::Kind::folder});
  members.push_back({"copy/ru_data.json", "{\"version\":\"" + version + "\"}"});
  return members;
}

class ReleaseSandbox {
 public:
  ReleaseSandbox()
      : game(dir / platform::path_from_utf8("Игры/DELTARUNE")),
        builds(dir / "builds"),
        tmp(dir / "tmp"),
        ini(dir / "settings" / "velmora_updater.ini"),
        tmp_env_(tmp.string()) {
    fs::create_directories(tmp);
    for (const auto& t : updater::platform_targets(game, "win").targets) {
      write_file(t.target, "untranslated " + t.name);
      fs::last_write_time(t.target, original_time);
    }
    write_file(game / "DELTARUNE.exe", "game launcher");
    const fs::path patcher = game / "velmora_update" / "bin" / "win" / updater::patcher_filename("win");
    fs::create_directories(patcher.parent_path());
    fs::copy_file(SAMPLE_PATCHER, patcher);
    publish("1.0", release_members("1.0"));
    publish("2.0", release_members("2.0"));
    set_versions("1.0\n2.0\n");
  }

  void set_versions(const std::string& text) { testing_support::write_signed(builds, "versions", text, "versions"); }

  void publish(const std::string& version, const std::vector<ZipMember>& members) {
    const fs::path archive = builds / version / "patch.zip";
    testing_support::write_zip(archive, members);
    testing_support::write_signed(builds, version + "/patch.zip", read_file(archive), version + "/patch.zip");
  }

  testing_support::BuildsServer& server() {
    if (!server_) server_ = std::make_unique<testing_support::BuildsServer>(builds);
    return *server_;
  }

  updater::BuildsUrls urls() {
    updater::BuildsUrls o;
    o.versions_url = server().url("versions");
    o.base_url = server().base_url();
    return o;
  }

  // Staging folders of update jobs that exist now.
  std::vector<fs::path> staging_folders() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(tmp)) {
      if (e.path().filename().string().starts_with("velmora_update_")) found.push_back(e.path());
    }
    return found;
  }

  // A copy of the game folder at `to`; on Windows without the file of the
  // folder's lock, which a writer holding it keeps open for itself.
  void copy_game(const fs::path& to) const {
    fs::create_directories(to);
    for (const auto& e : fs::recursive_directory_iterator(game)) {
      if (e.path().filename() == "in_use.lock") continue;
      const fs::path there = to / fs::relative(e.path(), game);
      if (e.is_directory()) {
        fs::create_directories(there);
      } else {
        fs::copy_file(e.path(), there);
      }
    }
  }

  // Every file below the game folder with its content, for before/after checks;
  // on Windows without the file of the folder's lock, which a writer holding
  // it keeps open for itself.
  std::map<std::string, std::string> game_files() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(game)) {
      if (e.path().filename() == "in_use.lock") continue;
      if (e.is_regular_file()) files[platform::utf8(fs::relative(e.path(), game))] = read_file(e.path());
    }
    return files;
  }

  testing_support::TempDir dir;
  const fs::path game, builds, tmp, ini;
  // The surroundings of the jobs of the scenario.
  updater::Host host = testing_support::with_test_program(testing_support::test_host(platform::current_os(), {}, ini));
  // The modification time of the untranslated data files.
  // Whole seconds: MinGW's library sets file times in whole seconds.
  const fs::file_time_type original_time =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 300));

 private:
  testing_support::ScopedTempFolder tmp_env_;
  std::unique_ptr<testing_support::BuildsServer> server_;
};

}  // namespace sandbox_testing
