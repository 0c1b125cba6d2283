#include "updater/patch/recovery_backups.h"

#include <system_error>

#include "updater/agent/agent_state.h"
#include "updater/patch/targets.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

// True when `target` is still the file the baseline recorded for `name`. The
// size and modification time decide when they match; otherwise the content.
bool still_translated(const nlohmann::ordered_json& state, const std::string& name, const fs::path& target) {
  const auto hashes = state.find("targets");
  if (hashes == state.end() || !hashes->is_object()) return false;
  const auto hash = hashes->find(name);
  if (hash == hashes->end() || !hash->is_string()) return false;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return false;
  if (const auto stats = state.find("target_stats"); stats != state.end() && stats->is_object()) {
    const auto stat = stats->find(name);
    if (stat != stats->end() && stat->is_object() && stat->value("size", std::int64_t{-1}) >= 0) {
      const auto size = fs::file_size(target, ec);
      if (!ec && static_cast<std::int64_t>(size) == stat->value("size", std::int64_t{-1}) &&
          detail::mtime_ns(target) == stat->value("mtime_ns", std::int64_t{0})) {
        return true;
      }
    }
  }
  return sha256_file(target) == hash->get<std::string>();
}

}  // namespace

std::vector<std::string> delete_outdated_backups(const fs::path& game_dir) {
  std::vector<std::string> deleted;
  std::vector<PatchTarget> targets;
  try {
    targets = platform_targets(game_dir).targets;
  } catch (const std::exception&) {
    return deleted;  // no target table: nothing to delete
  }
  const nlohmann::ordered_json state = read_agent_state(game_dir);
  for (const PatchTarget& target : targets) {
    try {
      std::error_code ec;
      if (!fs::exists(target.backup, ec)) continue;
      if (still_translated(state, target.name, target.target)) continue;
      if (fs::remove(target.backup, ec)) deleted.push_back(target.name);
    } catch (const std::exception&) {
      // This target is skipped; the next is tried.
    }
  }
  return deleted;
}

}  // namespace updater
