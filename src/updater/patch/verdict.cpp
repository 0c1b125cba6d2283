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
  baseline_ = read_agent_state(game_dir);
  const auto version = baseline_.find("version");
  const auto hashes = baseline_.find("targets");
  const bool has_hashes = hashes != baseline_.end() && hashes->is_object() && !hashes->empty();
  const std::string saved = version != baseline_.end() && version->is_string() ? version->get<std::string>() : "";
  // A baseline taken before any translation was installed ("0", from the
  // agent's installation) holds the game's own files.
  baseline_translated_ = has_hashes && !saved.empty() && saved != "0";
  baseline_of_game_ = has_hashes && saved == "0";
  baseline_current_ = baseline_translated_ && saved == host.settings.current_version();
  record_ = read_install_record(game_dir);
}

std::optional<RecordedFile> FileVerdicts::baseline_file(const std::string& name) const {
  if (!baseline_translated_) return std::nullopt;
  const auto& hashes = baseline_["targets"];
  const auto hash = hashes.find(name);
  if (hash == hashes.end() || !hash->is_string()) return std::nullopt;
  RecordedFile file;
  file.sha256 = hash->get<std::string>();
  const auto stats = baseline_.find("target_stats");
  if (stats == baseline_.end() || !stats->is_object()) return std::nullopt;
  const auto stat = stats->find(name);
  if (stat == stats->end() || !stat->is_object() || !stat->contains("size") || !(*stat)["size"].is_number_unsigned()) {
    return std::nullopt;
  }
  file.size = (*stat)["size"].get<std::uintmax_t>();
  file.mtime_ns = stat->value("mtime_ns", std::int64_t{0});
  return file;
}

std::optional<bool> FileVerdicts::matches_baseline(const PatchTarget& target) const {
  if (!baseline_translated_ && !baseline_of_game_) return std::nullopt;
  const auto& hashes = baseline_["targets"];
  const auto hash = hashes.find(target.name);
  if (hash == hashes.end() || !hash->is_string()) return std::nullopt;
  const std::string saved = hash->get<std::string>();
  const std::uintmax_t size = fs::file_size(target.target);
  const auto stats = baseline_.find("target_stats");
  if (stats != baseline_.end() && stats->is_object()) {
    const auto stat = stats->find(target.name);
    if (stat != stats->end() && stat->is_object() && stat->contains("size") && (*stat)["size"].is_number()) {
      const bool same_size = (*stat)["size"] == size;
      if (same_size && stat->value("mtime_ns", std::int64_t{-1}) == detail::mtime_ns(target.target)) return true;
      // The hash was taken of a file of that size: another size is another file.
      if (!same_size) return false;
    }
  }
  return sha256_file(target.target) == saved;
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
