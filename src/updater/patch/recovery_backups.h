#pragma once
// Recovery after a game update: which backups of the untranslated files are
// out of date.

#include <filesystem>
#include <string>
#include <vector>

namespace updater {

// Deletes the backup of every patch target whose current file is known to be
// a genuine game file that the game itself put there (TargetOrigins::
// replaced_by_game): that file becomes the source of the next build. Every
// other backup stays, and the target is rebuilt from it; a missing, unreadable
// or stale baseline keeps them all. A backup that is not a plain file (a link,
// a special file) is not touched. Returns the names of the targets whose
// backup was deleted. Never throws.
std::vector<std::string> delete_outdated_backups(const std::filesystem::path& game_dir);

}  // namespace updater
