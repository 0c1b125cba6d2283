#pragma once
// The system's own record of what it put in the game folder: per patch target,
// the hash of every file that an install put at the target and of the
// untranslated file kept as its backup. It is written before the first target
// changes and kept until the uninstall, apart from the agent's baseline, so
// that a file can always be told for the system's output or the game's own,
// even after a killed job, a lost settings file or a lost agent state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/patch/game_layout.h"

namespace updater {

// What the record knows of one file.
struct RecordedFile {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;  // as the file system kept it; 0 when unknown
  bool operator==(const RecordedFile&) const = default;
};

struct InstallRecord {
  struct Target {
    std::string name;
    std::optional<RecordedFile> backup;   // the untranslated file kept as the backup
    std::vector<RecordedFile> installed;  // the files the system put at the target, oldest first
    // An entry of an earlier build's record, which knew no hashes: the
    // target may hold that install's output.
    bool without_hashes = false;
    // ... and whether that install was to back the target up first (then a
    // target without a backup was never replaced).
    bool backup_first = false;
    bool operator==(const Target&) const = default;
  };
  std::string version;  // the version of the last install begun
  std::vector<Target> targets;
  // The record is there but cannot be read: it may name any target.
  bool unreadable = false;

  const Target* find(std::string_view name) const;
};

// How many installed files a target's entry keeps: enough for an install that
// stopped half-way and the one before it.
inline constexpr std::size_t RECORD_KEEPS_INSTALLED = 4;

// The record; nullopt when there is none. Never throws: a record that is
// there but cannot be read comes back with `unreadable` set.
std::optional<InstallRecord> read_install_record(const std::filesystem::path& game_dir);

// Writes the record through a temporary file of its own, flushed, and one
// rename, into the agent folder (made when missing; a link there is refused).
// Throws std::filesystem::filesystem_error; the old record then stays.
void write_install_record(const std::filesystem::path& game_dir, const InstallRecord& record);

}  // namespace updater
