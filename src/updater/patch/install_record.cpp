#include "updater/patch/install_record.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/text.h"
#include "updater/agent/agent_state.h"
#include "updater/patch/targets.h"

namespace updater {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The record names five targets; anything much larger is not ours.
constexpr std::uintmax_t MAX_RECORD_BYTES = 1 << 16;

}  // namespace

bool InstallRecord::may_hold_output(std::string_view name, bool backup_exists) const {
  if (unreadable) return true;
  for (const Target& t : targets) {
    if (t.name == name) return !(t.backup_first && !backup_exists);
  }
  return false;
}

fs::path install_record_path(const fs::path& game_dir) { return agent_dir(game_dir) / INSTALL_RECORD_NAME; }

void write_install_record(const fs::path& game_dir, const std::string& version, const std::vector<PatchedFile>& results,
                          std::string_view platform) {
  ordered_json targets = ordered_json::object();
  const PlatformTargets table = platform_targets(game_dir, platform);
  for (const PatchedFile& r : results) {
    std::string name = platform::utf8(r.target.filename());
    for (const PatchTarget& t : table.targets) {
      if (t.target == r.target) name = t.name;
    }
    targets[name] = {{"backup_first", r.used_current}};
  }
  const ordered_json record = {{"version", version}, {"targets", std::move(targets)}};
  const fs::path dir = agent_dir(game_dir);
  fs::create_directories(dir);
  if (platform::entry_kind(dir) != platform::EntryKind::directory) {
    throw fs::filesystem_error("the agent folder is a link, not a folder", dir,
                               std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  platform::write_file_atomically(install_record_path(game_dir), record.dump(2));
}

std::optional<InstallRecord> read_install_record(const fs::path& game_dir) {
  InstallRecord record;
  try {
    const platform::EntryKind kind = platform::entry_kind(install_record_path(game_dir));
    if (kind == platform::EntryKind::missing) return std::nullopt;
    const std::optional<std::string> text = platform::read_regular_file(install_record_path(game_dir), MAX_RECORD_BYTES);
    if (!text) return std::nullopt;
    const ordered_json json = ordered_json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("targets") || !json["targets"].is_object()) {
      record.unreadable = true;
      return record;
    }
    if (json.contains("version") && json["version"].is_string()) record.version = json["version"].get<std::string>();
    for (const auto& [name, entry] : json["targets"].items()) {
      const bool backup_first = entry.is_object() && entry.value("backup_first", false);
      record.targets.push_back({name, backup_first});
    }
  } catch (...) {
    record.unreadable = true;
  }
  return record;
}

void remove_install_record(const fs::path& game_dir) { fs::remove(install_record_path(game_dir)); }

}  // namespace updater
