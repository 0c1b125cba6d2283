/*
 * Weighs evidence on who wrote a target file: the agent state, the installed version and the
 * install record are read once at construction, while the target itself is examined on every
 * query. replaced_by_game and holds_system_output combine the same private checks, but both answer
 * false in doubt, so a false from one does not imply a true from the other. A baseline or record
 * that changes later is seen only by a new object.
 */
#include "updater/patch/target_origin.h"

#include "platform/files.h"
#include "platform/text.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/translation_marker.h"
#include "updater/patch/link_guard.h"

namespace updater {

namespace fs = std::filesystem;

TargetOrigins::TargetOrigins(const fs::path& game_dir, std::string_view) : game_dir_(game_dir) {
  baseline_ = read_agent_state(game_dir);
  const auto version = baseline_.find("version");
  const auto hashes = baseline_.find("targets");
  const bool has_hashes = hashes != baseline_.end() && hashes->is_object() && !hashes->empty();
  const std::string saved = version != baseline_.end() && version->is_string() ? version->get<std::string>() : "";
  // A baseline taken before any translation was installed ("0", from the
  // agent's installation) holds the game's own files.
  baseline_translated_ = has_hashes && !saved.empty() && saved != "0";
  // With a saved version "1.2" and "1.3" installed, the hashes still prove a match as system
  // output, but a difference from them no longer proves a game update.
  baseline_current_ = baseline_translated_ && saved == update_protocol::current_version();
  record_ = read_install_record(game_dir);
}

bool TargetOrigins::baseline_names(const std::string& name) const {
  // This flag implies that "targets" is a non-empty object, which the const operator[] below
  // relies on: it must not be given a missing key.
  if (!baseline_translated_) return false;
  const auto& hashes = baseline_["targets"];
  const auto hash = hashes.find(name);
  return hash != hashes.end() && hash->is_string();
}

std::optional<bool> TargetOrigins::matches_baseline(const PatchTarget& target) const {
  if (!baseline_names(target.name)) return std::nullopt;
  const std::string saved = baseline_["targets"][target.name].get<std::string>();
  const std::uintmax_t size = fs::file_size(target.target);
  const auto stats = baseline_.find("target_stats");
  if (stats != baseline_.end() && stats->is_object()) {
    const auto stat = stats->find(target.name);
    if (stat != stats->end() && stat->is_object() && stat->contains("size") && (*stat)["size"].is_number()) {
      const bool same_size = (*stat)["size"] == size;
      // Equal size and time settle the match without reading the file; equal size with another
      // time falls through to the hash.
      if (same_size && stat->value("mtime_ns", std::int64_t{-1}) == detail::mtime_ns(target.target)) return true;
      // The hash was taken of a file of that size: another size is another file.
      if (!same_size) return false;
    }
  }
  return sha256_file(target.target) == saved;
}

bool TargetOrigins::carries_marker(const PatchTarget& target) const {
  if (target.name != "ch_sel") return false;
  return detail::file_contains(target.target, AGENT_TRANSLATION_MARKER);
}

bool TargetOrigins::named_by_install(const PatchTarget& target) const {
  if (!record_) return false;
  return record_->may_hold_output(target.name, platform::entry_kind(target.backup) != platform::EntryKind::missing);
}

bool TargetOrigins::replaced_by_game(const PatchTarget& target) const {
  try {
    if (!baseline_current_ || link_on_the_way(game_dir_, target.target)) return false;
    if (platform::entry_kind(target.target) != platform::EntryKind::regular) return false;
    // Both "no hash recorded" and "same file" end in false; only a proven difference goes on.
    const std::optional<bool> same = matches_baseline(target);
    if (!same || *same) return false;
    if (named_by_install(target)) return false;
    return !carries_marker(target);
  } catch (...) {
    return false;
  }
}

bool TargetOrigins::holds_system_output(const PatchTarget& target, bool consult_record) const {
  try {
    // Asked before the file is looked at, so a target named by the record counts even when it is
    // missing.
    if (consult_record && named_by_install(target)) return true;
    if (platform::entry_kind(target.target) != platform::EntryKind::regular) return false;
    // Without a baseline hash the marker decides alone.
    if (matches_baseline(target).value_or(false)) return true;
    return carries_marker(target);
  } catch (...) {
    return false;
  }
}

std::string already_translated_message(const PatchTarget& target) {
  return "Файл игры " + target.name + " уже переведён, а нетронутой копии для него нет: " +
         platform::utf8(target.target) +
         ". Восстановите файлы игры (например, проверкой целостности файлов в Steam или другом магазине) и "
         "попробуйте снова.";
}

}  // namespace updater
