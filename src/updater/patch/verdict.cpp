#include "updater/patch/verdict.h"

#include "platform/files.h"
#include "platform/text.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/translation_marker.h"
#include "updater/patch/link_guard.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

// The same bytes: sizes first, then the hashes.
bool same_content(const fs::path& a, const fs::path& b) {
  return fs::file_size(a) == fs::file_size(b) && sha256_file(a) == sha256_file(b);
}

}  // namespace

FileVerdicts::FileVerdicts(const fs::path& game_dir, const Host& host) : game_dir_(game_dir) {
  baseline_ = read_baseline(game_dir);
  const bool has_hashes = !baseline_.targets.empty();
  const std::string& saved = baseline_.version;
  // A baseline taken before any translation was installed ("0", from the
  // agent's installation) holds the game's own files.
  baseline_translated_ = has_hashes && !saved.empty() && saved != "0";
  baseline_of_game_ = has_hashes && saved == "0";
  baseline_current_ = baseline_translated_ && saved == host.settings.current_version();
  record_ = read_install_record(game_dir);
}

std::optional<RecordedFile> FileVerdicts::baseline_file(const std::string& name) const {
  if (!baseline_translated_) return std::nullopt;
  const Baseline::Target* saved = baseline_.find(name);
  if (!saved || !saved->sha256 || !saved->stat) return std::nullopt;
  RecordedFile file;
  file.sha256 = *saved->sha256;
  file.size = saved->stat->size;
  file.mtime_ns = saved->stat->mtime_ns;
  return file;
}

std::optional<bool> FileVerdicts::matches_baseline(const PatchTarget& target) const {
  if (!baseline_translated_ && !baseline_of_game_) return std::nullopt;
  return baseline_.matches(target.name, target.target);
}

bool FileVerdicts::carries_marker(const PatchTarget& target) const {
  if (target.name != "ch_sel") return false;
  return detail::file_contains(target.target, AGENT_TRANSLATION_MARKER);
}

Verdict FileVerdicts::of(const PatchTarget& target) const {
  try {
    if (link_on_the_way(game_dir_, target.target)) return Verdict::unknown;
    if (platform::entry_kind(target.target) != platform::EntryKind::regular) return Verdict::unknown;
    const InstallRecord::Target* entry = record_ && !record_->unreadable ? record_->find(target.name) : nullptr;
    if (!entry || entry->without_hashes) return without_record_hashes(target, entry);

    const std::uintmax_t size = fs::file_size(target.target);
    const std::int64_t mtime = platform::last_write_ns(target.target);
    // As the baseline does: the same size and time is the same file, so an
    // unchanged target costs no read.
    for (const RecordedFile& f : entry->installed) {
      if (f.size == size && f.mtime_ns != 0 && f.mtime_ns == mtime) return Verdict::system_output;
    }
    std::optional<std::string> hash;
    for (const RecordedFile& f : entry->installed) {
      if (f.size != size) continue;
      if (!hash) hash = sha256_file(target.target);
      if (*hash == f.sha256) return Verdict::system_output;
    }
    if (carries_marker(target)) return Verdict::system_output;
    // None of the system's files: whatever the game put there since.
    return Verdict::game_file;
  } catch (...) {
    return Verdict::unknown;
  }
}

Verdict FileVerdicts::without_record_hashes(const PatchTarget& target, const InstallRecord::Target* entry) const {
  const platform::EntryKind backup = platform::entry_kind(target.backup);
  const bool has_backup = backup == platform::EntryKind::regular && !link_on_the_way(game_dir_, target.backup);
  const std::optional<bool> same_as_baseline = matches_baseline(target);
  if (same_as_baseline == true) return baseline_of_game_ ? Verdict::game_file : Verdict::system_output;
  if (carries_marker(target)) return Verdict::system_output;
  const bool equals_backup = has_backup && same_content(target.target, target.backup);
  if (equals_backup) return Verdict::game_file;
  // An earlier build's record of an install that stopped: the target may hold
  // its output, unless it was to be backed up first and has no backup yet. A
  // record that cannot be read may name any target.
  if (record_ && record_->unreadable) return Verdict::system_output;
  if (entry && !(entry->backup_first && backup == platform::EntryKind::missing)) return Verdict::system_output;
  // Not the file of the baseline of the version now installed.
  if (baseline_current_ && same_as_baseline == false) return Verdict::game_file;
  if (backup == platform::EntryKind::missing) return Verdict::game_file;
  return Verdict::unknown;
}

std::string already_translated_message(const PatchTarget& target) {
  return "Файл игры " + target.name +
         " уже переведён, а нетронутой копии для него нет: " + platform::utf8(target.target) +
         ". Восстановите файлы игры (например, проверкой целостности файлов в Steam или другом магазине) и "
         "попробуйте снова.";
}

std::string undecidable_message(const PatchTarget& target) {
  return "Не удаётся определить, чей файл " + platform::utf8(target.target) +
         ": перевода или самой игры. Чтобы не потерять файлы игры, ничего не изменено. Восстановите файлы игры "
         "(например, проверкой целостности файлов в Steam или другом магазине) и попробуйте снова; если игра "
         "обновлялась, удалите устаревшую копию " +
         platform::utf8(target.backup) + ".";
}

}  // namespace updater
