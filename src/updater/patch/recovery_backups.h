#pragma once
// Recovery after a game update: which backups of the untranslated files are
// out of date.

#include <filesystem>
#include <string>
#include <vector>

namespace updater {

// Deletes the backup of every patch target whose current file is no longer
// the translated file that the agent baseline recorded (its hash differs, or
// the baseline has no entry for it): that file is the game's own new one and
// becomes the source of the next build. A target whose current file is still
// the translated one keeps its backup, which stays the only untranslated copy.
// Without a target table nothing is deleted; a failure on one target is
// skipped. Returns the names of the targets whose backup was deleted.
std::vector<std::string> delete_outdated_backups(const std::filesystem::path& game_dir);

}  // namespace updater
