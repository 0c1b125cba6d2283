#pragma once
// The watch agent's baseline of the translated game files (hashes, sizes and
// modification times of the patch targets, plus the installed version), the
// change test against it, the agent log and the hex file hash.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/system.h"
#include "updater/entry/host.h"
#include "updater/patch/game_layout.h"

namespace updater {

// A state file larger than this is no baseline: the system's own is a few
// hundred bytes.
inline constexpr std::uintmax_t MAX_AGENT_STATE_BYTES = 1 << 20;

// Maps keyed by target name, in the order of the platform's target table.
using TargetPaths = std::vector<std::pair<std::string, std::filesystem::path>>;
using TargetHashes = std::vector<std::pair<std::string, std::string>>;

struct TargetStat {
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since 1970-01-01 00:00:00 UTC
  bool operator==(const TargetStat&) const = default;
};
using TargetStats = std::vector<std::pair<std::string, TargetStat>>;

// Result of the change test.
struct AgentChanges {
  std::set<std::string> changed;  // target names whose file differs from the baseline
  bool version_changed = false;   // the installed version is not the baseline's
};

// Appends "[YYYY-mm-dd HH:MM:SS] message" (local time of `when`) to the
// agent log, with the line break of `os`, creating the agent folder when
// needed, never the game folder: without an existing game folder the message
// is lost. Never fails: when the folder or the file cannot be written, the
// message is lost.
void agent_log(const std::filesystem::path& game_dir, std::string_view message, platform::Os os,
               std::chrono::system_clock::time_point when = std::chrono::system_clock::now()) noexcept;

// SHA-256 of a file's content as 64 lower-case hex digits, read in 1 MiB
// pieces. Throws std::filesystem::filesystem_error when it cannot be read.
std::string sha256_file(const std::filesystem::path& path);

using FileHasher = std::function<std::string(const std::filesystem::path&)>;

// The patch targets of the platform's table whose file exists now, in table
// order. File-system errors other than "not there" propagate.
TargetPaths existing_targets(const std::filesystem::path& game_dir, std::string_view platform);

// Hashes (by `hasher`), and sizes with modification times, of the existing
// targets. File-system errors propagate, and so does what the hasher throws.
// The hashes are taken on up to `threads` threads at once, the largest files
// first (the update job uses the machine's cores; the agent and the
// command-line modes stay on their one thread); with several failures, the
// one of the first target in table order is passed on.
TargetHashes compute_target_hashes(const std::filesystem::path& game_dir, std::string_view platform,
                                   std::size_t threads = 1, const FileHasher& hasher = sha256_file);
TargetStats compute_target_stats(const std::filesystem::path& game_dir, std::string_view platform);

// The baseline as the state file holds it. Only this file's code reads or
// writes the state's JSON; everyone else asks this value.
struct Baseline {
  struct Target {
    std::optional<std::string> sha256;  // absent when the saved hash is not a string
    std::optional<TargetStat> stat;     // absent when missing or not a size and a time
    bool operator==(const Target&) const = default;
  };

  std::string version;                                  // empty when missing or not a string
  std::vector<std::pair<std::string, Target>> targets;  // every member of "targets", in the file's order
  bool has_stats = false;                               // the state held stats of at least one target
  bool operator==(const Baseline&) const = default;

  // The saved target of that name, or nullptr.
  const Target* find(const std::string& name) const;

  // Whether `file` is the baseline's file of target `name`: nullopt without a
  // saved hash; true for the saved size and time; false for another size (the
  // hash was taken of a file of that size), without hashing; else the hash by
  // `hasher` decides. File-system errors and what the hasher throws propagate.
  std::optional<bool> matches(const std::string& name, const std::filesystem::path& file,
                              const FileHasher& hasher = sha256_file) const;

  // True when the saved stat of `name` is exactly `now`.
  bool same_stat(const std::string& name, const TargetStat& now) const;
};

// The baseline of the state file; an empty one when the file is missing,
// unreadable, not valid UTF-8 JSON or not an object, larger than
// MAX_AGENT_STATE_BYTES (logged once per process), or when it or the agent
// folder is a link. The file is read again only when its size or
// modification time moved, or when it was written in the last three seconds
// (FileCache's settle time). Never fails.
Baseline read_baseline(const std::filesystem::path& game_dir);

// Writes {version, targets = hashes, target_stats taken now} through a
// temporary file of its own (platform::write_file_atomically) and one rename,
// with the targets and the line breaks of `os`; an agent folder that is a
// link is refused. Errors propagate; the old state file then stays as it was.
void write_agent_state(const std::filesystem::path& game_dir, const std::string& version, const TargetHashes& hashes,
                       platform::Os os);

// Takes a fresh baseline with the installed version (of the host's settings
// file) when any target exists; otherwise writes nothing. Errors propagate.
void initialize_agent_state(const std::filesystem::path& game_dir, const Host& host);

// Compares the existing targets and the installed version (of the host's
// settings file) with the baseline, hashing (by `hasher`) only files whose
// size or modification time moved. Re-bases the state when nothing changed
// but metadata (or the state had no stats); leaves it alone when something
// changed, so the change is reported again; the re-basing takes the game
// folder's lock on `host`. No baseline: ({}, false). Errors propagate.
AgentChanges changed_agent_targets(const std::filesystem::path& game_dir, const Host& host,
                                   const FileHasher& hasher = sha256_file);

namespace detail {

// The state text: two-space indentation, no final line break, CR LF line
// breaks for Windows. Throws nlohmann::json::type_error for invalid UTF-8.
std::string format_agent_state(const nlohmann::ordered_json& state, platform::Os os);

// The log line for `when` (local time), line break included.
std::string agent_log_line(std::chrono::system_clock::time_point when, std::string_view message, platform::Os os);

// The hashes of `files`, in their order, taken on up to `threads` threads at
// once, the largest files first; with several failures, the one of the first
// file in the list is passed on.
std::vector<std::string> hash_files(const std::vector<std::filesystem::path>& files, const FileHasher& hasher,
                                    std::size_t threads);

// Nanoseconds since 1970 UTC of a file's last modification, as the file
// system records it.
std::int64_t mtime_ns(const std::filesystem::path& path);

}  // namespace detail

}  // namespace updater
