#pragma once
// Whose file lies at a patch target: this system's output, the game's own, or
// unknown. The untranslated backups are the player's only way back to the game
// as it was, so every writer of the game folder (the build and the install,
// recovery, the uninstall) asks here before it replaces, restores or deletes a
// target or a backup: a file that the system produced is never patched again
// or kept as a backup, a file of the game's own is never overwritten with an
// old backup, and what cannot be told is left as it is.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updater/agent/agent_state.h"
#include "updater/entry/host.h"
#include "updater/patch/install_record.h"
#include "updater/patch/game_layout.h"

namespace updater {

enum class Verdict {
  system_output,  // a file that an install of this system put there
  game_file,      // the game's own file
  unknown,        // nothing can tell
};

// What the system knows of the target files of one game folder, read once:
// its install record, the agent baseline and the installed version (of the
// host's settings file).
class FileVerdicts {
 public:
  FileVerdicts(const std::filesystem::path& game_dir, const Host& host);

  // The verdict on the file at the target:
  // - with the install record's hashes for the target: the system's output
  //   when the file is one that the record lists as installed (same size and
  //   time, else same hash) or, for "ch_sel", carries the translation marker;
  //   otherwise the game's own file;
  // - without them: the system's output when the file equals a translation's
  //   baseline hash, carries the marker, or an earlier build's record of an
  //   unfinished install names it or the record cannot be read (unless it
  //   equals its backup); the game's
  //   own when it differs from the baseline of the version now installed,
  //   equals its backup, or has no backup at all (a first install); unknown
  //   when it has a backup that it differs from and nothing else tells.
  // A target that is missing, not a plain file, behind a link or unreadable
  // is unknown. Never throws.
  Verdict of(const PatchTarget& target) const;

  const std::optional<InstallRecord>& record() const { return record_; }

  // The baseline's hash and size of the target, when it holds one of a
  // translation's file (an install of an earlier build that kept no record).
  std::optional<RecordedFile> baseline_file(const std::string& name) const;

 private:
  std::optional<bool> matches_baseline(const PatchTarget& target) const;
  bool carries_marker(const PatchTarget& target) const;
  Verdict without_record_hashes(const PatchTarget& target, const InstallRecord::Target* entry) const;

  std::filesystem::path game_dir_;
  Baseline baseline_;
  bool baseline_translated_ = false;  // its hashes are of a translation's files
  bool baseline_current_ = false;     // ... of the one now recorded as installed
  bool baseline_of_game_ = false;     // its hashes are of the game's own files ("0")
  std::optional<InstallRecord> record_;
};

// The failure of a build or an install whose only source for `target` is a
// file that the system itself produced.
std::string already_translated_message(const PatchTarget& target);

// The failure of a writer that cannot tell whether the target holds the
// system's output or the game's own file: nothing is changed.
std::string undecidable_message(const PatchTarget& target);

}  // namespace updater
