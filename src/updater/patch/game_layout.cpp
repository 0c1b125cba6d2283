/*
 * Turns a game folder and a platform id into the paths, names and copy pairs of that layout, and
 * looks on disk for signs of the game. The path functions only compute and touch no files. Both
 * presence checks draw on the same target table, game executable and original launcher, but differ
 * on a failed look: game_present takes it as absent, game_presence as still present.
 */
#include "game_layout.h"

#include <system_error>

#include "platform/text.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

bool is_mac(std::string_view platform) { return platform == "mac"; }

// Any file-system entry counts; a failure to look is "not there".
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  // Links are not followed, so a dangling link still counts as an entry.
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

PlatformTargets platform_targets(const fs::path& game_dir, std::string_view platform) {
  struct Row {
    const char* name;
    const char* folder;  // empty: the game folder itself
  };
  PlatformTargets result;
  if (is_mac(platform)) {
    // The macOS table has no "ch1" row, and copy_trees likewise has no chapter1 pair for macOS.
    static const Row rows[] = {
        {"ch_sel", ""}, {"ch3", "chapter3_mac"}, {"ch4", "chapter4_mac"}, {"ch5", "chapter5_mac"}};
    for (const Row& r : rows) {
      fs::path folder = *r.folder ? game_dir / r.folder : game_dir;
      result.targets.push_back({r.name, folder / "game.ios", folder / "game.orig.ios"});
    }
    result.patch_filename = "data.mac.json";
    result.output_suffix = ".ios";
  } else {
    static const Row rows[] = {{"ch_sel", ""},
                               {"ch1", "chapter1_windows"},
                               {"ch3", "chapter3_windows"},
                               {"ch4", "chapter4_windows"},
                               {"ch5", "chapter5_windows"}};
    for (const Row& r : rows) {
      fs::path folder = *r.folder ? game_dir / r.folder : game_dir;
      // For example, the row "ch3" gives chapter3_windows/data.win with its backup
      // chapter3_windows/data.orig.win, while "ch_sel" gives data.win directly in the game folder.
      result.targets.push_back({r.name, folder / "data.win", folder / "data.orig.win"});
    }
    result.patch_filename = "data.win.json";
    result.output_suffix = ".win";
  }
  return result;
}

// Searches by name, not by position, so rows may be reordered; renaming "ch_sel" in a table would
// make this return nullopt.
std::optional<fs::path> root_target(const fs::path& game_dir, std::string_view platform) {
  for (const auto& t : platform_targets(game_dir, platform).targets) {
    if (t.name == "ch_sel") return t.target;
  }
  return std::nullopt;
}

fs::path game_executable(const fs::path& game_dir, std::string_view platform) {
  if (is_mac(platform)) return mac_executable_folder(game_dir) / "DELTARUNE";
  return game_dir / "DELTARUNE.exe";
}

fs::path original_launcher(const fs::path& game_dir, std::string_view platform) {
  return game_dir / (is_mac(platform) ? "DELTARUNE_original" : "deltarune_original.exe");
}

fs::path update_client(const fs::path& game_dir, std::string_view platform) {
  return game_dir / (is_mac(platform) ? "update" : "update.exe");
}

// Expects a path without a trailing separator: "A/Res" gives "A/MacOS", but "A/Res/" would give
// "A/Res/MacOS".
fs::path mac_executable_folder(const fs::path& game_dir) { return game_dir.parent_path() / "MacOS"; }

std::span<const CopyTree> copy_trees(std::string_view platform) {
  // Static, because the returned span only points at the array and outlives this call.
  static constexpr CopyTree windows[] = {{"chapter1", "chapter1_windows"},
                                         {"chapter3", "chapter3_windows"},
                                         {"chapter4", "chapter4_windows"},
                                         {"chapter5", "chapter5_windows"}};
  static constexpr CopyTree mac[] = {
      {"chapter3", "chapter3_mac"}, {"chapter4", "chapter4_mac"}, {"chapter5", "chapter5_mac"}};
  return is_mac(platform) ? std::span<const CopyTree>(mac) : std::span<const CopyTree>(windows);
}

fs::path agent_dir(const fs::path& game_dir) { return game_dir / AGENT_DIR_NAME; }

fs::path agent_state_path(const fs::path& game_dir) { return agent_dir(game_dir) / AGENT_STATE_NAME; }

fs::path install_record_path(const fs::path& game_dir) { return agent_dir(game_dir) / INSTALL_RECORD_NAME; }

fs::path lock_holder_path(const fs::path& game_dir) { return agent_dir(game_dir) / LOCK_HOLDER_NAME; }

// One entry found is enough; a game folder that holds none of them counts as not installed.
bool game_present(const fs::path& game_dir, std::string_view platform) {
  if (!entry_exists(game_dir)) return false;
  for (const auto& t : platform_targets(game_dir, platform).targets) {
    if (entry_exists(t.target)) return true;
  }
  if (entry_exists(game_executable(game_dir, platform))) return true;
  return entry_exists(original_launcher(game_dir, platform));
}

GamePresence game_presence(const fs::path& game_dir, std::string_view platform) {
  GamePresence result;
  // True: there; false: reported not found; nullopt: the look failed.
  const auto look = [&](const fs::path& p) -> std::optional<bool> {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(p, ec);
    // Tested before the error code, which may be set for a missing file as well.
    if (status.type() == fs::file_type::not_found) return false;
    if (ec || status.type() == fs::file_type::none) {
      result.error = "не удалось проверить " + platform::utf8(p) + ": " + ec.message();
      return std::nullopt;
    }
    return true;
  };
  // "Not found" counts only when the parent folder can be listed: a drive
  // not yet attached or a share out of reach says "not found" too. Asked
  // only then, so a cycle with the game present lists nothing.
  const auto gone = [&] {
    const fs::path parent = game_dir.parent_path();
    std::error_code ec;
    // Opening the folder is the whole test; its entries are not read. A one-part relative game_dir
    // has an empty parent, which cannot be opened, so the game stays present with an error.
    fs::directory_iterator listing(parent, ec);
    if (ec) {
      result.error = "не удалось открыть папку " + platform::utf8(parent) + ": " + ec.message();
      return result;
    }
    result.missing = true;
    return result;
  };
  const std::optional<bool> folder = look(game_dir);
  if (!folder) return result;
  if (!*folder) return gone();
  // The same entries that game_present looks for; keep the two in step, or the game could be
  // judged gone while game_present still finds it.
  std::vector<fs::path> entries;
  for (const auto& t : platform_targets(game_dir, platform).targets) entries.push_back(t.target);
  entries.push_back(game_executable(game_dir, platform));
  entries.push_back(original_launcher(game_dir, platform));
  for (const fs::path& entry : entries) {
    // An empty optional also differs from false, so a failed look ends the search as present. If
    // data.win is not found but the look at DELTARUNE.exe is refused, missing stays false and
    // error holds the reason.
    if (look(entry) != false) return result;
  }
  return gone();
}

std::vector<std::string> game_process_names(std::string_view platform) {
  if (is_mac(platform)) return {"DELTARUNE"};
  // Two names, since the launcher swap moves the game's own launcher to the second one; they must
  // match game_executable and original_launcher.
  return {"DELTARUNE.exe", "deltarune_original.exe"};
}

}  // namespace updater
