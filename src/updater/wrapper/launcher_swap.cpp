#include "launcher_swap.h"

#include <stdexcept>

#include "platform/files.h"
#include "platform/text.h"
#include "update_protocol/digest.h"

namespace updater {

namespace fs = std::filesystem;

fs::path agent_binary() { return platform::executable_path(); }

namespace detail {

bool launcher_matches_agent(const fs::path& game_dir, platform::Os os, const fs::path& agent) noexcept {
  if (os != platform::Os::windows) return true;
  try {
    const fs::path launcher = game_dir / "DELTARUNE.exe";
    if (!fs::is_regular_file(launcher) || !fs::is_regular_file(agent)) return false;
    // Different sizes settle it without reading either file.
    if (fs::file_size(launcher) != fs::file_size(agent)) return false;
    return update_protocol::sha256_file(launcher) == update_protocol::sha256_file(agent);
  } catch (...) {
    return false;
  }
}

void restore_windows_update_client(const fs::path& game_dir, platform::Os os, const fs::path& agent) {
  if (os != platform::Os::windows) return;
  if (!fs::is_regular_file(agent)) throw std::runtime_error("Не найден файл агента: " + platform::utf8(agent));
  const fs::path launcher = game_dir / "DELTARUNE.exe";
  // Only a launcher that is not already ours is kept aside, so the kept
  // original is never overwritten with this system itself.
  if (fs::is_regular_file(launcher) && !launcher_matches_agent(game_dir, os, agent)) {
    platform::copy_file_with_metadata(launcher, game_dir / "deltarune_original.exe");
  }
  platform::copy_file_with_metadata(agent, game_dir / "update.exe");
  platform::copy_file_with_metadata(agent, launcher);
}

}  // namespace detail

bool launcher_matches_agent(const fs::path& game_dir) {
  try {
    return detail::launcher_matches_agent(game_dir, platform::current_os(), agent_binary());
  } catch (...) {
    return false;
  }
}

void restore_windows_update_client(const fs::path& game_dir) {
  // Off Windows there is no swap, and no need to ask where this executable is.
  if (platform::current_os() != platform::Os::windows) return;
  detail::restore_windows_update_client(game_dir, platform::Os::windows, agent_binary());
}

}  // namespace updater
