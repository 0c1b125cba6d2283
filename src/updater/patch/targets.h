#pragma once
// What the system knows of the game's layout: the data files that a patch
// rewrites (patch targets), their backups, the game executable and launcher,
// and the image names of the running game. Keyed by the platform id: "mac"
// selects the macOS layout, every other value the Windows layout.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// One data file of the game that the patch rewrites.
struct PatchTarget {
  std::string name;               // key in the archive, the agent state and messages
  std::filesystem::path target;   // the game's data file
  std::filesystem::path backup;   // the untranslated file beside it
  bool operator==(const PatchTarget&) const = default;
};

struct PlatformTargets {
  std::vector<PatchTarget> targets;  // in table order
  std::string patch_filename;        // "data.win.json" / "data.mac.json"
  std::string output_suffix;         // ".win" / ".ios"
};

// The target table of the running platform (the Windows table on Linux).
PlatformTargets platform_targets(const std::filesystem::path& game_dir);
PlatformTargets platform_targets(const std::filesystem::path& game_dir, std::string_view platform);

// The chapter-select data file in the game folder itself ("ch_sel").
std::optional<std::filesystem::path> root_target(const std::filesystem::path& game_dir);
std::optional<std::filesystem::path> root_target(const std::filesystem::path& game_dir, std::string_view platform);

// The game executable: "DELTARUNE.exe" in the game folder, or on macOS
// "DELTARUNE" in the folder "MacOS" beside the game folder.
std::filesystem::path game_executable(const std::filesystem::path& game_dir, std::string_view platform);

// The game's own launcher as moved aside by the launcher swap.
std::filesystem::path original_launcher(const std::filesystem::path& game_dir, std::string_view platform);

// True while the game counts as installed in the game folder.
bool game_present(const std::filesystem::path& game_dir);
bool game_present(const std::filesystem::path& game_dir, std::string_view platform);

// The game as the watch agent must judge it before it removes itself: gone
// only when the game folder's parent can be listed and the game folder, or
// else every entry that game_present looks for, is reported not found. A
// drive attached after logon, a network share that is not there yet or a
// folder that is locked for a moment is no proof: any other failure to look
// leaves the game present, with the failure's text in `error`.
struct GamePresence {
  bool missing = false;
  std::string error;  // empty unless a look failed
};
GamePresence game_presence(const std::filesystem::path& game_dir, std::string_view platform);

// Image names of the running game.
std::vector<std::string> game_process_names();
std::vector<std::string> game_process_names(std::string_view platform);

}  // namespace updater
