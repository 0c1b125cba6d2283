#pragma once
// The launcher swap: this system's executable in place of the game's
// launcher (Windows only; the files are named in patch/game_layout.h), and
// the test whether it still is.

#include <cstdint>
#include <filesystem>

#include "platform/system.h"

namespace updater {

// What the game's launcher is, for the watch agent: a copy of the running
// system's executable (always off Windows), another build of the system (it
// carries SYSTEM_EXECUTABLE_MARK), or not the system's at all (the game's own
// launcher, or missing).
enum class LauncherState { current, other_system_build, not_ours };

// The launcher's state on the platform `os`, `agent` being the running
// system's executable. The watch agent asks every cycle, so the one last
// verdict is kept with the path, size and modification time of both files;
// while none of them moves, it answers without reading either file (a
// launcher whose size differs from the executable's is read once for the
// mark). Never throws; a failure to look gives not_ours.
LauncherState launcher_state(const std::filesystem::path& game_dir, platform::Os os,
                             const std::filesystem::path& agent) noexcept;

// Whether the game's launcher in the game folder is a copy of `agent`: sizes
// first, then SHA-256, with launcher_state's kept verdict. Always true off
// Windows (there is no swap there); false on any file-system failure. Never
// throws.
bool launcher_matches_agent(const std::filesystem::path& game_dir, platform::Os os,
                            const std::filesystem::path& agent) noexcept;

// Puts `agent`, the system's executable, in place of the game's launcher: a
// genuine launcher (one that is no build of the system:
// LauncherState::not_ours) is kept as the original launcher, then the update
// client and the launcher become copies of `agent`.
// Does nothing off Windows. Throws std::runtime_error "Не найден файл агента:
// {agent}" when the executable is missing, or the file system's error.
void restore_windows_update_client(const std::filesystem::path& game_dir, platform::Os os,
                                   const std::filesystem::path& agent);

// Replaces another build of the system at the launcher and the update client
// with copies of `agent`; does nothing unless launcher_state says
// other_system_build, and off Windows. The caller holds the game folder's
// lock. Throws the file system's error.
void refresh_system_copies(const std::filesystem::path& game_dir, platform::Os os, const std::filesystem::path& agent);

namespace detail {
// What the launcher test has hashed in this process: files and their bytes,
// for tests and the benchmark.
struct LauncherReads {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
LauncherReads launcher_reads();

// Forgets the kept verdict.
void clear_launcher_cache();
}  // namespace detail

}  // namespace updater
