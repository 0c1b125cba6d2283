/*
 * Walks the path down from the game folder one entry at a time, since a link in any parent folder
 * would redirect the write as surely as one at the end.
 */
#include "updater/patch/link_guard.h"

#include <stdexcept>

#include "platform/files.h"
#include "platform/text.h"

namespace updater {

namespace fs = std::filesystem;

std::optional<fs::path> link_on_the_way(const fs::path& game_dir, const fs::path& path) {
  // Compares the spelling only and follows no link. For /g and /g/a/b the loop looks at /g/a, then
  // /g/a/b.
  const fs::path relative = path.lexically_relative(game_dir);
  if (relative.empty() || *relative.begin() == "..") {
    if (platform::entry_kind(path) == platform::EntryKind::link) return path;
    return std::nullopt;
  }
  fs::path at = game_dir;
  for (const fs::path& part : relative) {
    if (part == ".") continue;
    at /= part;
    const platform::EntryKind kind = platform::entry_kind(at);
    if (kind == platform::EntryKind::link) return at;
    if (kind == platform::EntryKind::missing) break;  // nothing below it either
  }
  return std::nullopt;
}

void refuse_links(const fs::path& game_dir, const fs::path& path) {
  if (auto link = link_on_the_way(game_dir, path)) {
    throw std::runtime_error("Ссылка вместо файла или папки игры, не изменяется: " + platform::utf8(*link));
  }
}

}  // namespace updater
