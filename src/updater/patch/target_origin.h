#pragma once
// Whose file lies at a patch target: the game's own, or this system's output.
// The untranslated backups are the player's only way back to the game as it
// was, so a backup goes only when its target is known to be a genuine game
// file that the game itself put there, and a file that the system produced is
// never patched again or kept as a backup.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/patch/install_record.h"
#include "updater/patch/targets.h"

namespace updater {

// What the system knows of the target files of one game folder, read once:
// the agent baseline and the record of an unfinished install.
class TargetOrigins {
 public:
  TargetOrigins(const std::filesystem::path& game_dir, std::string_view platform);

  // True only when all of these hold: the baseline is readable and not stale
  // (it names a translation, the one that the settings file records as
  // installed); it holds a hash for the target and the target, a regular file,
  // differs from it; no unfinished install names the target; and for "ch_sel"
  // the file carries no translation marker. Never throws: whatever cannot be
  // told gives false.
  bool replaced_by_game(const PatchTarget& target) const;

  // True when the target holds a file that the system produced: it equals
  // the baseline's hash, an unfinished install names it, or ("ch_sel") it
  // carries the translation marker. Never throws; a file that cannot be read
  // gives false (the patcher then fails on it).
  // `consult_record` false leaves the install record out (for the install,
  // which runs with its own record in place).
  bool holds_system_output(const PatchTarget& target, bool consult_record = true) const;

  // Whether the baseline holds a hash of a translated file for the target.
  bool baseline_names(const std::string& name) const;

 private:
  // nullopt when the baseline holds no hash for the target; else whether the
  // file is the one that it recorded (size and time, else the content).
  std::optional<bool> matches_baseline(const PatchTarget& target) const;
  bool carries_marker(const PatchTarget& target) const;
  bool named_by_install(const PatchTarget& target) const;

  std::filesystem::path game_dir_;
  nlohmann::ordered_json baseline_;
  bool baseline_translated_ = false;  // its hashes are of a translation's files
  bool baseline_current_ = false;     // ... of the one now recorded as installed
  std::optional<InstallRecord> record_;
};

// The failure of a build or an install whose only source for `target` is a
// file that the system itself produced.
std::string already_translated_message(const PatchTarget& target);

}  // namespace updater
