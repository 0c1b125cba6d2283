#pragma once
// The record of an install in progress: written to the agent folder before
// the first game file is replaced and removed only after the new baseline is
// written. While it is there, the targets it names may hold this system's own
// output, which no baseline describes yet.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/patch/patcher.h"

namespace updater {

inline constexpr std::string_view INSTALL_RECORD_NAME = "install_record.json";

struct InstallRecord {
  struct Target {
    std::string name;
    // The install copies the current target to the backup before it
    // replaces the target (PatchedFile::used_current).
    bool backup_first = false;
  };
  std::string version;
  std::vector<Target> targets;
  // The record is there but cannot be read: it may name any target.
  bool unreadable = false;

  // Whether the target may hold the install's output. A target that was to be
  // backed up first and has no backup was never replaced: the backup is made
  // before the target is touched.
  bool may_hold_output(std::string_view name, bool backup_exists) const;
};

// <game_dir>/velmora_update/install_record.json
std::filesystem::path install_record_path(const std::filesystem::path& game_dir);

// Writes the record of installing `version` over the targets of `results`,
// through a temporary file of its own, flushed, and one rename. Throws
// std::filesystem::filesystem_error; then nothing has been replaced yet.
void write_install_record(const std::filesystem::path& game_dir, const std::string& version,
                          const std::vector<PatchedFile>& results, std::string_view platform);

// The record; nullopt when there is none. Never throws: a record that is
// there but cannot be read comes back with `unreadable` set.
std::optional<InstallRecord> read_install_record(const std::filesystem::path& game_dir);

// Removes the record once the install is complete and its baseline written.
// Throws std::filesystem::filesystem_error.
void remove_install_record(const std::filesystem::path& game_dir);

}  // namespace updater
