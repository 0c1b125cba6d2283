#pragma once
// What the system knows of the game folder's layout: the data files that a
// patch rewrites (patch targets), their backups, the chapter folders that a
// patch copies into, the game executable and launcher, the files that the
// launcher swap and the install add, the system's own folder in it, and the
// image names of the running game. Keyed by the platform id: "mac" selects the
// macOS layout, every other value the Windows layout. Every other part of the
// system names these files through here, so that a change of the game's
// layout is made in one place.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The platform id of the Windows layout, for the parts that exist only there
// (the launcher swap, the launcher wrapper).
inline constexpr std::string_view WINDOWS_LAYOUT = "win";

// One data file of the game that the patch rewrites.
struct PatchTarget {
  std::string name;              // key in the archive, the agent state and messages
  std::filesystem::path target;  // the game's data file
  std::filesystem::path backup;  // the untranslated file beside it
  bool operator==(const PatchTarget&) const = default;
};

struct PlatformTargets {
  std::vector<PatchTarget> targets;  // in table order
  std::string patch_filename;        // "data.win.json" / "data.mac.json"
  std::string output_suffix;         // ".win" / ".ios"
};

// The target table of the platform.
PlatformTargets platform_targets(const std::filesystem::path& game_dir, std::string_view platform);

// The chapter-select data file in the game folder itself ("ch_sel").
std::optional<std::filesystem::path> root_target(const std::filesystem::path& game_dir, std::string_view platform);

// The game executable: "DELTARUNE.exe" in the game folder, or on macOS
// "DELTARUNE" in the folder "MacOS" beside the game folder.
std::filesystem::path game_executable(const std::filesystem::path& game_dir, std::string_view platform);

// The game's own launcher as moved aside by the launcher swap
// ("deltarune_original.exe"; on macOS "DELTARUNE_original").
std::filesystem::path original_launcher(const std::filesystem::path& game_dir, std::string_view platform);

// The copy of the system's executable that the launcher swap puts beside the
// launcher: "update.exe" ("update" on macOS).
std::filesystem::path update_client(const std::filesystem::path& game_dir, std::string_view platform);

// macOS: the folder "MacOS" beside the game folder, which holds the game's
// executables, and the ending of the name that the game's own executable is
// kept under there ("DELTARUNE_original").
std::filesystem::path mac_executable_folder(const std::filesystem::path& game_dir);
inline constexpr std::string_view MAC_ORIGINAL_SUFFIX = "_original";

// The lower-cased file name under which this executable runs in place of the
// game's launcher (the launcher wrapper).
inline constexpr std::string_view LAUNCHER_WRAPPER_NAME = "deltarune.exe";

// The translation's text data that an install copies into the game folder,
// and the installed-version file of earlier builds, which the uninstall
// still removes.
inline constexpr std::string_view TRANSLATION_DATA_NAME = "ru_data.json";
inline constexpr std::string_view INSTALLED_VERSION_NAME = "velmora_translation_version.json";

// A folder below "copy" of the patch root and the game's chapter folder that
// it is merged into, in the platform's order.
struct CopyTree {
  std::string_view from;
  std::string_view into;
};
std::span<const CopyTree> copy_trees(std::string_view platform);

// The system's own folder in the game folder and the files in it.
inline constexpr std::string_view AGENT_DIR_NAME = "velmora_update";
inline constexpr std::string_view AGENT_STATE_NAME = "agent_state.json";
inline constexpr std::string_view AGENT_LOG_NAME = "agent.log";
inline constexpr std::string_view INSTALL_RECORD_NAME = "install_record.json";
inline constexpr std::string_view LOCK_HOLDER_NAME = "lock_holder";

// <game_dir>/velmora_update and the agent state inside it.
std::filesystem::path agent_dir(const std::filesystem::path& game_dir);
std::filesystem::path agent_state_path(const std::filesystem::path& game_dir);

// <game_dir>/velmora_update/install_record.json
std::filesystem::path install_record_path(const std::filesystem::path& game_dir);

// <game_dir>/velmora_update/lock_holder: the key of the writer that holds the
// game folder's lock, for the message of the next one.
std::filesystem::path lock_holder_path(const std::filesystem::path& game_dir);

// True while the game counts as installed in the game folder.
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
std::vector<std::string> game_process_names(std::string_view platform);

}  // namespace updater
