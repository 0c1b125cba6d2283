#pragma once
// The uninstaller's work without its dialogs: the translation taken out of one
// game folder and everything the system added removed, never stopping half-way.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "updater/entry/host.h"
#include "updater/patch/game_lock.h"

namespace updater {

// What an uninstall is told besides its surroundings.
struct UninstallOptions {
  // How long to wait for another writer of the game folder.
  std::chrono::milliseconds lock_wait = GAME_LOCK_WAIT;
  // Told once the lock is held, before anything changes (tests pause there).
  std::function<void(std::string_view step)> step_started;
};

// Takes the game folder's lock (held by another writer: GameFolderBusyError,
// and nothing is changed), removes the agent task and stops the agents (when
// `remove_agent`), puts the backups and the game's launcher back, deletes the
// extra files, the agent folder and the agent home, and resets the settings
// keys. Returns one line per failed step, in step order; empty when
// everything went through. When backups were found and not one could be put
// back, it stops after them with NOTHING_RESTORED.
// A backup goes back only over the file that the system installed
// (FileVerdicts): when the game replaced the target since, the target stays
// and the stale backup is deleted; when nothing can tell, both stay with a
// line. A target without a backup that holds the system's output is a line. The launcher goes back only over a
// copy of the system's executable (SYSTEM_EXECUTABLE_MARK); a launcher that
// the game updated stays and the original launcher is deleted. A backup,
// target or folder that is a link, or a special file, is left alone with a
// line; a chapter-select file that keeps the marker without a backup is a line.
// The agent's task and processes, the agent home, the waits and the marks
// for the next restart come from `host`.
std::vector<std::string> do_uninstall(const std::filesystem::path& game_dir, bool remove_agent, const Host& host,
                                      const UninstallOptions& options = {});

// Puts the game's own launcher back in place of the system's executable
// (original_launcher over game_executable; on macOS every file whose name ends
// in MAC_ORIGINAL_SUFFIX in mac_executable_folder, mode 755) on the
// platform `os`. Failures propagate.
void restore_original_executable(const std::filesystem::path& game_dir, platform::Os os);

// Deletes the tree at `path`, up to 6 attempts 0.5 s apart (host.clock);
// on Windows what is left is then marked for deletion at the next restart
// (host.files), deepest first. True when nothing is left at the path.
bool remove_tree_forcefully(const std::filesystem::path& path, const Host& host);

// Deletes the running executable `self`: at the next restart on Windows, at
// once elsewhere. Never fails.
void schedule_self_delete(const std::filesystem::path& self, platform::Os os) noexcept;

// Whether the process has administrator rights on Windows; false elsewhere.
bool is_admin_nt() noexcept;

// The last line of an uninstall that could put back none of the backups it
// found: the agent folder, the agent home and the settings stay.
inline constexpr std::string_view NOTHING_RESTORED =
    "Ни один исходный файл игры не удалось восстановить, поэтому папка velmora_update, агент и записанная версия "
    "перевода сохранены. Устраните причину, указанную выше, и запустите удаление снова.";

// Error line of an agent home that is still there after all attempts.
inline constexpr std::string_view AGENT_REMOVED_AT_RESTART =
    "Агент будет полностью удалён после перезагрузки компьютера.";

}  // namespace updater
