#include "launcher_swap.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "platform/files.h"
#include "platform/text.h"
#include "update_protocol/digest.h"
#include "updater/patch/file_cache.h"
#include "updater/patch/game_layout.h"
#include "updater/wrapper/executable_mark.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

// The agent asks from its one thread, an update job from its worker. The
// one kept verdict is on the launcher and the agent's executable, in that
// order; any unchanged stamps are trusted, as the marker test's are: the
// agent must not hash two executables every cycle for a while after a swap.
FileCache<LauncherState, 2> verdict_cache;

std::mutex reads_mutex;
detail::LauncherReads reads;

update_protocol::Sha256 hash_counted(const FileStamp& file) {
  const update_protocol::Sha256 digest = update_protocol::sha256_file(file.path);
  const std::lock_guard lock(reads_mutex);
  ++reads.files;
  reads.bytes += file.size;
  return digest;
}
}  // namespace

LauncherState launcher_state(const fs::path& game_dir, platform::Os os, const fs::path& agent) noexcept {
  if (os != platform::Os::windows) return LauncherState::current;
  try {
    const fs::path launcher_path = game_executable(game_dir, WINDOWS_LAYOUT);
    if (!fs::is_regular_file(launcher_path) || !fs::is_regular_file(agent)) return LauncherState::not_ours;
    // Taken before any read: a file that changes while it is read has
    // moved on from these stamps, so the next call reads it again.
    const FileStamp launcher = FileStamp::of(launcher_path);
    const FileStamp source = FileStamp::of(agent);
    return verdict_cache.get({launcher, source}, [&] {
      // Different sizes settle the copy without reading either file; only
      // then is the launcher looked at for the mark that every build
      // carries. A failed read leaves the kept verdict as it was.
      if (launcher.size == source.size && hash_counted(launcher) == hash_counted(source)) {
        return LauncherState::current;
      }
      // Read as the marker test's reads.
      return carries_executable_mark(launcher.path) ? LauncherState::other_system_build : LauncherState::not_ours;
    });
  } catch (...) {
    return LauncherState::not_ours;
  }
}

bool launcher_matches_agent(const fs::path& game_dir, platform::Os os, const fs::path& agent) noexcept {
  return launcher_state(game_dir, os, agent) == LauncherState::current;
}

void restore_windows_update_client(const fs::path& game_dir, platform::Os os, const fs::path& agent) {
  if (os != platform::Os::windows) return;
  if (!fs::is_regular_file(agent)) throw std::runtime_error("Не найден файл агента: " + platform::utf8(agent));
  const fs::path launcher = game_executable(game_dir, WINDOWS_LAYOUT);
  // Only the game's own launcher is kept aside: a build of this system, of
  // any version, never takes the place of the kept original.
  if (platform::entry_kind(launcher) == platform::EntryKind::regular &&
      launcher_state(game_dir, os, agent) == LauncherState::not_ours) {
    platform::copy_file_with_metadata(launcher, original_launcher(game_dir, WINDOWS_LAYOUT));
  }
  platform::copy_file_with_metadata(agent, update_client(game_dir, WINDOWS_LAYOUT));
  platform::copy_file_with_metadata(agent, launcher);
}

void refresh_system_copies(const fs::path& game_dir, platform::Os os, const fs::path& agent) {
  if (os != platform::Os::windows) return;
  if (launcher_state(game_dir, os, agent) != LauncherState::other_system_build) return;
  platform::copy_file_with_metadata(agent, update_client(game_dir, WINDOWS_LAYOUT));
  platform::copy_file_with_metadata(agent, game_executable(game_dir, WINDOWS_LAYOUT));
}

namespace detail {

LauncherReads launcher_reads() {
  const std::lock_guard lock(reads_mutex);
  return reads;
}

void clear_launcher_cache() { verdict_cache.clear(); }

}  // namespace detail

}  // namespace updater
