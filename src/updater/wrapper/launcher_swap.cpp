#include "launcher_swap.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/files.h"
#include "platform/text.h"
#include "update_protocol/digest.h"
#include "updater/patch/game_layout.h"
#include "updater/wrapper/executable_mark.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

// A file as the kept verdict knows it.
struct FileKey {
  fs::path path;
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileKey&) const = default;
};

FileKey key_of(const fs::path& path) { return {path, fs::file_size(path), platform::last_write_ns(path)}; }

struct Verdict {
  FileKey launcher;
  FileKey agent;
  LauncherState state = LauncherState::not_ours;
};

// The agent asks from its one thread, an update job from its worker: the
// kept verdict and the counters are shared under one lock.
std::mutex cache_mutex;
std::optional<Verdict> verdict_cache;
detail::LauncherReads reads;

update_protocol::Sha256 hash_counted(const FileKey& file) {
  const update_protocol::Sha256 digest = update_protocol::sha256_file(file.path);
  const std::lock_guard lock(cache_mutex);
  ++reads.files;
  reads.bytes += file.size;
  return digest;
}
}  // namespace

fs::path agent_binary() { return platform::executable_path(); }

namespace detail {

LauncherState launcher_state(const fs::path& game_dir, platform::Os os, const fs::path& agent) noexcept {
  if (os != platform::Os::windows) return LauncherState::current;
  try {
    const fs::path launcher_path = game_executable(game_dir, WINDOWS_LAYOUT);
    if (!fs::is_regular_file(launcher_path) || !fs::is_regular_file(agent)) return LauncherState::not_ours;
    // Taken before any read: a file that changes while it is read has
    // moved on from this key, so the next call reads it again.
    const FileKey launcher = key_of(launcher_path);
    const FileKey source = key_of(agent);
    {
      const std::lock_guard lock(cache_mutex);
      if (verdict_cache && verdict_cache->launcher == launcher && verdict_cache->agent == source) {
        return verdict_cache->state;
      }
    }
    // Different sizes settle the copy without reading either file; only then
    // is the launcher looked at for the mark that every build carries. A
    // failed read leaves the kept verdict as it was.
    LauncherState state = LauncherState::not_ours;
    if (launcher.size == source.size && hash_counted(launcher) == hash_counted(source)) {
      state = LauncherState::current;
    } else if (carries_executable_mark(launcher.path)) {  // read as the marker test's reads
      state = LauncherState::other_system_build;
    }
    const std::lock_guard lock(cache_mutex);
    verdict_cache = Verdict{launcher, source, state};
    return state;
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

LauncherReads launcher_reads() {
  const std::lock_guard lock(cache_mutex);
  return reads;
}

void clear_launcher_cache() {
  const std::lock_guard lock(cache_mutex);
  verdict_cache.reset();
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
