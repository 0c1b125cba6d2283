#pragma once
// A game folder with its data files, a patch root with one patch file per
// target, the patcher folder holding a copy of the sample patcher, and an
// output folder, all below one temporary folder. The sample patcher appends
// one line per run to `log`, which runs() reads back.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "support/temp_dir.h"
#include "test_host.h"
#include "updater/agent/agent_state.h"
#include "updater/patch/install_record.h"
#include "updater/patch/patcher.h"
#include "updater/patch/game_layout.h"

namespace patch_testing {

namespace fs = std::filesystem;
using nlohmann::json;

// A host of the layout of `platform` ("mac" or "win"), with the settings
// file at `settings` (none when empty). The test program stands in for the
// running executable, which recovery copies back as the update client.
inline updater::Host host_for(std::string_view platform, fs::path settings = {}) {
  return testing_support::with_test_program(testing_support::test_host(
      platform == "mac" ? platform::Os::macos : platform::Os::windows, {}, std::move(settings)));
}

struct ToolRun {
  fs::path cwd;
  std::vector<std::string> args;  // the whole argument list, the tool's path first
};

class PatchFixture {
 public:
  explicit PatchFixture(std::string platform = "win")
      : host(host_for(platform, dir / "settings.ini")), platform_(std::move(platform)) {
    const char* game_folder = platform_ == "mac" ? "Игры/DELTARUNE.app/Contents/Resources" : "Игры/DELTARUNE";
    game = dir / platform::path_from_utf8(game_folder);
    release = dir / "staging" / "extracted";
    output = dir / "staging" / "output";
    helper = game / "velmora_update" / "bin" / platform_;
    log = dir / "runs.jsonl";
    table = updater::platform_targets(game, platform_);
    for (const auto& t : table.targets) {
      testing_support::write_file(t.target, "untranslated " + t.name);
      write_patch(t.name, json::object());
    }
    fs::create_directories(helper);
    fs::copy_file(SAMPLE_PATCHER, tool());
    fs::create_directories(output);
  }

  const std::string& platform_id() const { return platform_; }
  fs::path tool() const { return helper / updater::patcher_filename(platform_); }
  const updater::PatchTarget& target(const std::string& name) const {
    for (const auto& t : table.targets) {
      if (t.name == name) return t;
    }
    throw std::out_of_range(name);
  }
  fs::path patch_file(const std::string& name) const { return release / name / table.patch_filename; }
  fs::path output_file(const std::string& name) const { return output / (name + table.output_suffix); }

  // The target's patch: appends " +ru {name}" unless `patch` says otherwise,
  // and logs every run.
  void write_patch(const std::string& name, json patch) const {
    if (!patch.contains("append")) patch["append"] = " +ru " + name;
    patch["log"] = platform::utf8(log);
    testing_support::write_file(patch_file(name), patch.dump());
  }

  std::vector<ToolRun> runs() const {
    std::vector<ToolRun> result;
    if (!fs::exists(log)) return result;
    std::string text = testing_support::read_file(log);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      json line = json::parse(text.substr(start, end - start));
      result.push_back(
          {platform::path_from_utf8(line["cwd"].get<std::string>()), line["args"].get<std::vector<std::string>>()});
    }
    return result;
  }

  // Each run as "{target}:{backup|current}", with "+skip" for a retry.
  std::vector<std::string> run_sources() const {
    std::vector<std::string> labels;
    for (const ToolRun& r : runs()) {
      std::string label = "?";
      for (const auto& t : table.targets) {
        if (r.args.at(2) == platform::utf8(fs::weakly_canonical(t.backup))) label = t.name + ":backup";
        if (r.args.at(2) == platform::utf8(fs::weakly_canonical(t.target))) label = t.name + ":current";
      }
      if (r.args.size() == 8 && r.args[5] == "--skip-timecheck") label += "+skip";
      labels.push_back(label);
    }
    return labels;
  }

  // Enters `content` in the install record as the file an install put at the
  // target: a target holding it is then the system's output, any other file
  // the game's own.
  void record_installed(const std::string& name, const std::string& content) const {
    const fs::path probe = dir / ("installed-" + name);
    testing_support::write_file(probe, content);
    updater::InstallRecord record = updater::read_install_record(game).value_or(updater::InstallRecord{});
    std::erase_if(record.targets, [&name](const updater::InstallRecord::Target& t) { return t.name == name; });
    updater::InstallRecord::Target entry;
    entry.name = name;
    entry.installed.push_back({updater::sha256_file(probe), content.size(), 0});
    record.targets.push_back(entry);
    updater::write_install_record(game, record);
  }

  std::vector<updater::PatchedFile> build(const updater::PatchProgress& progress = {},
                                          const update_protocol::CancelEvent* cancel = nullptr) const {
    return updater::build_patched_files(game, release, helper, output, progress, cancel, host);
  }

  testing_support::TempDir dir;
  fs::path game, release, output, helper, log;
  updater::PlatformTargets table;
  // The surroundings of the fixture's platform, with the settings file
  // "settings.ini" in `dir`.
  updater::Host host;

 private:
  std::string platform_;
};

}  // namespace patch_testing
