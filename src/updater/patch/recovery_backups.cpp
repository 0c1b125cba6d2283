#include "updater/patch/recovery_backups.h"

#include <system_error>

#include "platform/files.h"
#include "updater/patch/link_guard.h"
#include "updater/patch/verdict.h"
#include "updater/patch/game_layout.h"

namespace updater {

namespace fs = std::filesystem;

std::vector<std::string> delete_outdated_backups(const fs::path& game_dir, const Host& host) {
  std::vector<std::string> deleted;
  try {
    const std::string platform = host.platform_id();
    const FileVerdicts verdicts(game_dir, host);
    for (const PatchTarget& target : platform_targets(game_dir, platform).targets) {
      // Only a plain file in a folder of the game is a backup of the system's.
      if (platform::entry_kind(target.backup) != platform::EntryKind::regular) continue;
      if (link_on_the_way(game_dir, target.backup)) continue;
      // Only the game's own file outdates the backup. A target that holds the
      // system's output keeps it as the source of the rebuild, and one that
      // cannot be told keeps it too (the build then stops and says so).
      if (verdicts.of(target) != Verdict::game_file) continue;
      std::error_code ec;
      if (fs::remove(target.backup, ec)) deleted.push_back(target.name);
    }
  } catch (const std::exception&) {
    // No target table: nothing is deleted.
  }
  return deleted;
}

}  // namespace updater
