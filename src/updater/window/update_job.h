#pragma once
// The background work behind the wizard: the version check, the update job
// and the start of the game. Each runs on a thread of its own, never touches
// a widget and reports only through the context's event queue.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/patch/install.h"
#include "updater/patch/patcher.h"

#include "updater/window/job_context.h"

namespace updater {

// Fetches the signed versions list (ignoring the checks switch), records the
// newest version and posts "check_complete", or "error" with the heading
// "Не удалось проверить обновление".
void check_worker(JobContext& ctx);

// Brings the translation to the newest version: settles the version, takes
// the game folder's lock (another writer holding it: an error naming it), in
// recovery deletes the backups that the game's own files have outdated,
// downloads and verifies the archive, unpacks it, rebuilds and installs the
// data files, records the version and a fresh agent baseline. Posts progress
// and exactly one of "updated", "up_to_date", "cancelled" or "error"; its
// staging folder is removed whatever the outcome.
void update_worker(JobContext& ctx);

// The installed and the newest known version, as the host's settings file
// has them (SettingsFile::current_version, latest_cached_version), into
// ctx.local_version and ctx.latest_version.
void load_versions(JobContext& ctx);

// Starts the game of ctx.game_dir and does not wait for it. The window's
// single-instance guard is given up first: after the launcher swap the
// game's executable is this system again, which must find it free. Posts
// "game_started"; when the game cannot be started, takes the guard back and
// posts "error" with the heading "Не удалось запустить игру" and the reason.
void start_game_worker(JobContext& ctx);

// The real workers, for the window.
WindowJobs update_jobs();

// Staging folders of update jobs, in the system's temporary folder, begin
// with this name.
inline constexpr std::string_view STAGING_PREFIX = "velmora_update_";

namespace detail {
// Where the update job's steps stand on the window's bar (0 to 100), all in
// one place: the download fills it to 55 (no value while the size is not
// known), the unpacking to 62, each rebuilt target adds 7 whatever their
// count (five Windows targets reach 97), and the install stands at 94.
std::optional<int> download_bar_value(std::uint64_t downloaded, std::uint64_t total);
int unpack_bar_value(std::size_t index, std::size_t total);
int patch_bar_value(int number);
inline constexpr int INSTALL_BAR_VALUE = 94;

// Removes the staging folders in `temp_folder` that no live job holds: those
// whose lock can be taken. An empty one is left (its job may be starting).
void remove_abandoned_staging(const std::filesystem::path& temp_folder);

// The job from the install on, run by a holder of the game folder's lock:
// takes the copies of the rebuilt files and of the files about to become
// backups (made and hashed in `staged` while the tool ran, or here when it
// is null), adds them to the install record before the first target
// changes, installs the
// rebuilt files, writes the version to the settings file, in recovery
// (`recovery`) puts the launcher swap back and logs it, and writes the new
// baseline from the hashes already taken. The record stays: whatever stops
// the job, every writer after it can tell the system's files from the game's.
void install_and_record(const std::filesystem::path& game_dir, const std::string& version,
                        const std::vector<PatchedFile>& results, const std::filesystem::path& release_patch,
                        bool recovery, const Host& host, const update_protocol::CancelEvent* cancel_event,
                        const std::function<void(std::string_view)>& step = {}, StagedInstall* staged = nullptr);

// The first step of install_and_record: writes the install record with the
// hashes of the rebuilt files of `results` and of the current targets that
// are to become backups (the earlier installs' files kept), taken from the
// copies in `staged` (waited for), or read from the files when it is null.
// Returns the hashes of the rebuilt files, in the order of `results`. Throws
// the file system's error; the game's files are untouched either way.
std::vector<std::string> record_install(const std::filesystem::path& game_dir, const std::string& version,
                                        const std::vector<PatchedFile>& results, const Host& host,
                                        const StagedInstall* staged = nullptr);

// The version as it may stand in a folder name: every character outside
// ASCII letters, digits, ".", "-" and "_" becomes "_".
std::string folder_safe(std::string_view version);
}  // namespace detail

}  // namespace updater
