#pragma once
// Links inside the game folder. A link (on Windows also a junction or another
// reparse point) at a target, a backup, a chapter folder or an agent file was
// not made by the system: nothing is written, copied from or deleted through it.

#include <filesystem>
#include <optional>

namespace updater {

// The first entry on the way from `game_dir` (itself not included) down to
// `path` (included) that is a link; nullopt when there is none. A path
// outside the game folder is looked at alone.
std::optional<std::filesystem::path> link_on_the_way(const std::filesystem::path& game_dir,
                                                     const std::filesystem::path& path);

// Throws std::runtime_error "Ссылка вместо файла или папки игры, не изменяется:
// {link}" when link_on_the_way finds one.
void refuse_links(const std::filesystem::path& game_dir, const std::filesystem::path& path);

}  // namespace updater
