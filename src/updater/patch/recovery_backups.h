#pragma once
// Recovery after a game update: which backups of the untranslated files are
// out of date.

#include <filesystem>
#include <string>
#include <vector>

#include "updater/entry/host.h"

namespace updater {

// Deletes the backup of every patch target whose current file is the game's
// own (FileVerdicts: Verdict::game_file), which the game put there since the
// backup was taken: that file becomes the source of the next build. Every
// other backup stays: the target is rebuilt from it, or (unknown) the build
// stops with nothing changed. A backup that is not a plain file (a link, a
// special file) is not touched. Returns the names of the targets whose
// backup was deleted. Never throws. The caller holds the game folder's lock.
std::vector<std::string> delete_outdated_backups(const std::filesystem::path& game_dir, const Host& host);

}  // namespace updater
