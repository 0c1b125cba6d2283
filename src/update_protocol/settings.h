#pragma once
// The settings file shared with the translated game: an INI file in the game's
// per-user settings folder (where it lies is the caller's to say). Nothing is
// cached: every getter reads the file anew.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace update_protocol {

inline constexpr std::string_view INI_FILE = "velmora_updater.ini";
inline constexpr std::string_view INI_SECTION = "VELMORA";
inline constexpr std::string_view VERSION_KEY = "vel_version";
inline constexpr std::string_view LATEST_VERSION_KEY = "vel_latest_version";
inline constexpr std::string_view DISABLE_CHECKS_KEY = "vel_disable_update_checks";
inline constexpr std::string_view REQUEST_PATCH_KEY = "vel_request_patch";

// The parsed file: sections in file order, each an ordered list of entries.
struct IniSection {
  std::string name;
  bool has_header = true;  // false only for entries that stood before any header
  std::vector<std::pair<std::string, std::string>> entries;
  // Lines that are not understood (text that is not UTF-8, a line without a
  // delimiter), kept byte for byte; each stands before entries[first].
  std::vector<std::pair<std::size_t, std::string>> verbatim;

  const std::string* find(std::string_view key) const;
};
struct IniModel {
  std::vector<IniSection> sections;

  IniSection* section(std::string_view name);
  const IniSection* section(std::string_view name) const;
};

// A non-zero decimal number, or "on"/"yes"/"true" in any letter case.
bool is_enabled_value(std::string_view value);

// The settings file at `path`. Nothing is kept between calls: the game and
// other processes of the system write the file too, so every call reads it
// anew.
struct SettingsFile {
  std::filesystem::path path;

  // Reads the file. Never fails: whatever could be read is returned, and the
  // section "VELMORA" is always present (in memory only).
  IniModel read_ini() const;

  // Stores every pair in "VELMORA", keeping all other sections and entries,
  // and replaces the file through a temporary file of this writer's own
  // beside it ("<name>.<unique>.tmp", created exclusively, flushed) and one
  // rename. A file that is there but cannot be read (tried for up to 2 s) is
  // not written over. Throws std::filesystem::filesystem_error (or
  // std::runtime_error) on failure; the file then keeps its previous content.
  void write_ini_values(const std::vector<std::pair<std::string, std::string>>& values) const;

  // Value of `key` in "VELMORA" or `fallback`, trimmed, surrounding quotes removed.
  std::string read_ini_value(std::string_view key, std::string_view fallback = "") const;

  std::string current_version() const;
  std::string latest_cached_version() const;
  bool checks_disabled() const;

  // Reads the patch request and clears it when it was pending; returns
  // whether it was. A failing write passes its error on and leaves the
  // request pending.
  bool consume_patch_request() const;
};

namespace detail {

// Parsing and formatting of the file text, exposed for tests.
IniModel parse_ini(std::string_view text);
std::string format_ini(const IniModel& model, platform::Os os);

}  // namespace detail

}  // namespace update_protocol
