/*
 * Converts an InstallRecord to a JSON object keyed by target name and back again. Writing builds
 * the whole JSON value first, then makes and checks the agent folder, and replaces the record
 * last. Reading gives up at the first malformed entry and sets `unreadable`, but the targets
 * parsed before it stay in the list, so a caller has to look at that flag before relying on
 * `targets`. file_to_json and file_from_json must agree on the field names.
 */
#include "updater/patch/install_record.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "updater/agent/agent_state.h"

namespace updater {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The record names five targets with a few files each; anything much larger
// is not ours.
constexpr std::uintmax_t MAX_RECORD_BYTES = 1 << 18;

bool is_hex_digest(const ordered_json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (const char c : text) {
    // Upper-case digits are refused too, so a digest has one spelling and RecordedFile's == can
    // compare the strings.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<RecordedFile> file_from_json(const ordered_json& json) {
  // A missing "sha256" becomes null here and fails the digest test. A size such as -1 or 12.0 is
  // no unsigned number and rejects the file.
  if (!json.is_object() || !is_hex_digest(json.value("sha256", ordered_json())) || !json.contains("size") ||
      !json["size"].is_number_unsigned()) {
    return std::nullopt;
  }
  RecordedFile file;
  file.sha256 = json["sha256"].get<std::string>();
  file.size = json["size"].get<std::uintmax_t>();
  // A missing or non-integer time does not reject the file; it stays 0, meaning unknown.
  if (json.contains("mtime_ns") && json["mtime_ns"].is_number_integer())
    file.mtime_ns = json["mtime_ns"].get<std::int64_t>();
  return file;
}

ordered_json file_to_json(const RecordedFile& file) {
  return {{"sha256", file.sha256}, {"size", file.size}, {"mtime_ns", file.mtime_ns}};
}

}  // namespace

// The pointer leads into `targets` and is good only until that vector changes.
const InstallRecord::Target* InstallRecord::find(std::string_view name) const {
  for (const Target& t : targets) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

void write_install_record(const fs::path& game_dir, const InstallRecord& record) {
  ordered_json targets = ordered_json::object();
  for (const InstallRecord::Target& t : record.targets) {
    ordered_json entry = ordered_json::object();
    entry["backup"] = t.backup ? file_to_json(*t.backup) : ordered_json();
    ordered_json installed = ordered_json::array();
    for (const RecordedFile& f : t.installed) installed.push_back(file_to_json(f));
    entry["installed"] = std::move(installed);
    // The name is the key, so of two targets with the same name only the later one would be
    // written.
    targets[t.name] = std::move(entry);
  }
  const ordered_json json = {{"version", record.version}, {"targets", std::move(targets)}};
  const fs::path dir = agent_dir(game_dir);
  fs::create_directories(dir);
  // create_directories is content with a link that leads to a folder, so the kind of the entry
  // itself is tested afterwards, before the record is written.
  if (platform::entry_kind(dir) != platform::EntryKind::directory) {
    throw fs::filesystem_error("the agent folder is a link, not a folder", dir,
                               std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  platform::write_file_atomically(install_record_path(game_dir), json.dump(2));
}

std::optional<InstallRecord> read_install_record(const fs::path& game_dir) {
  InstallRecord record;
  try {
    if (platform::entry_kind(install_record_path(game_dir)) == platform::EntryKind::missing) return std::nullopt;
    const std::optional<std::string> text =
        platform::read_regular_file(install_record_path(game_dir), MAX_RECORD_BYTES);
    if (!text) return std::nullopt;
    // With exceptions turned off, broken JSON comes back as a discarded value, which the next test
    // catches.
    const ordered_json json = ordered_json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("targets") || !json["targets"].is_object()) {
      record.unreadable = true;
      return record;
    }
    if (json.contains("version") && json["version"].is_string()) record.version = json["version"].get<std::string>();
    for (const auto& [name, entry] : json["targets"].items()) {
      InstallRecord::Target target;
      target.name = name;
      if (!entry.is_object() || !entry.contains("installed")) {
        // An earlier build's entry: {"backup_first": bool}.
        target.without_hashes = true;
        // An entry that is no object gives false; a "backup_first" of another type than bool
        // throws and ends in the handler below.
        target.backup_first = entry.is_object() && entry.value("backup_first", false);
      } else {
        if (!entry["installed"].is_array()) {
          record.unreadable = true;
          return record;
        }
        for (const ordered_json& f : entry["installed"]) {
          std::optional<RecordedFile> file = file_from_json(f);
          if (!file) {
            record.unreadable = true;
            return record;
          }
          target.installed.push_back(std::move(*file));
        }
        // A backup that is absent or null means none was kept; any other value must parse.
        if (entry.contains("backup") && !entry["backup"].is_null()) {
          target.backup = file_from_json(entry["backup"]);
          if (!target.backup) {
            record.unreadable = true;
            return record;
          }
        }
      }
      record.targets.push_back(std::move(target));
    }
  } catch (...) {
    // `record` is declared outside the try, so what was read before the exception is returned
    // along with the flag.
    record.unreadable = true;
  }
  return record;
}

}  // namespace updater
