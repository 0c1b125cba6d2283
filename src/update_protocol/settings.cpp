#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"

namespace update_protocol {

namespace fs = std::filesystem;

namespace {

using platform::lower_ascii;
using platform::trim;

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// The decimal number grammar of the switch values: sign, digits, fraction,
// exponent, and the words for infinity and NaN. Returns nullopt for text that
// is not a number, else whether the number is non-zero.
std::optional<bool> parse_number_nonzero(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  std::string word = lower_ascii(s);
  if (word == "inf" || word == "infinity" || word == "nan") return true;
  size_t i = 0;
  size_t mantissa_digits = 0;
  bool nonzero = false;
  auto digits = [&] {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nonzero = nonzero || s[i] != '0';
      ++mantissa_digits;
      ++i;
    }
  };
  digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits();
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return nonzero;
}

}  // namespace

const std::string* IniSection::find(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

IniSection* IniModel::section(std::string_view name) {
  for (auto& s : sections) {
    if (s.has_header && s.name == name) return &s;
  }
  return nullptr;
}

const IniSection* IniModel::section(std::string_view name) const { return const_cast<IniModel*>(this)->section(name); }

namespace detail {

namespace {

// The first of `a` or `b` in `line`, or npos: two searches for one
// character each, which the C library does many bytes at a time, where
// find_first_of looks every character up in the set of two.
std::size_t find_either(std::string_view line, char a, char b) {
  const std::size_t first = line.find(a);
  return std::min(first, line.substr(0, first).find(b));
}

}  // namespace

IniModel parse_ini(std::string_view text) {
  IniModel model;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Indexes by name, so that a file of many sections and keys is read in
  // linear time. Sections are held by index: the list grows while read. The
  // names are views into `text`, which outlives the indexes.
  std::unordered_map<std::string_view, std::size_t> section_index;
  std::vector<std::unordered_map<std::string_view, std::size_t>> key_index;
  std::optional<std::size_t> current;
  size_t pos = 0;
  // The next line feed and carriage return, each looked for again only once
  // passed, so that a file whose lines end in only one of them is still
  // read in one pass.
  size_t next_lf = text.find('\n'), next_cr = text.find('\r');
  while (pos < text.size()) {
    if (next_lf != std::string_view::npos && next_lf < pos) next_lf = text.find('\n', pos);
    if (next_cr != std::string_view::npos && next_cr < pos) next_cr = text.find('\r', pos);
    const size_t end = std::min(next_lf, next_cr);
    std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) {
      pos = text.size();
    } else {
      pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const std::string_view name = line.substr(1, line.size() - 2);
      auto [it, added] = section_index.try_emplace(name, model.sections.size());
      if (added) {
        model.sections.push_back({std::string(name), true, {}, {}});
        key_index.emplace_back();
      }
      current = it->second;
      continue;
    }
    // The file is shared with the game: a line that is not understood here
    // (such as text in another encoding) is kept as it stands, in its place,
    // and the reading goes on after it.
    const bool utf8 = platform::utf8_error_offset(raw) == std::string_view::npos;
    const size_t delim = find_either(line, '=', ':');
    const std::string_view key = delim == std::string_view::npos ? std::string_view() : trim(line.substr(0, delim));
    if (!current) {
      // Entries before the first header are kept, so that a rewrite loses
      // nothing; no header has come yet, so they stand first.
      model.sections.push_back({"", false, {}, {}});
      key_index.emplace_back();
      current = model.sections.size() - 1;
    }
    IniSection& section = model.sections[*current];
    if (!utf8 || key.empty()) {
      section.verbatim.emplace_back(section.entries.size(), std::string(raw));
      continue;
    }
    const std::string_view value = trim(line.substr(delim + 1));
    auto [it, added] = key_index[*current].try_emplace(key, section.entries.size());
    if (added) {
      section.entries.emplace_back(std::string(key), std::string(value));
    } else {
      section.entries[it->second].second = value;  // a repeated key: the later value wins, at the first place
    }
  }
  if (!model.section(INI_SECTION)) model.sections.push_back({std::string(INI_SECTION), true, {}, {}});
  return model;
}

std::string format_ini(const IniModel& model, platform::Os os) {
  const char* eol = os == platform::Os::windows ? "\r\n" : "\n";
  std::string out;
  std::size_t size = 0;
  for (const auto& section : model.sections) {
    size += section.name.size() + 4;
    for (const auto& [key, value] : section.entries) size += key.size() + value.size() + 5;
    for (const auto& [at, line] : section.verbatim) size += line.size() + 2;
  }
  out.reserve(size + 3);
  for (const auto& section : model.sections) {
    if (section.has_header) {
      out += "[" + section.name + "]" + eol;
    } else if (section.entries.empty() && section.verbatim.empty()) {
      continue;
    }
    auto kept = section.verbatim.begin();
    for (std::size_t i = 0; i <= section.entries.size(); ++i) {
      for (; kept != section.verbatim.end() && kept->first <= i; ++kept) out.append(kept->second).append(eol);
      if (i == section.entries.size()) break;
      out.append(section.entries[i].first).append(" = ").append(section.entries[i].second).append(eol);
    }
    out += eol;
  }
  // A kept line that begins with a byte-order mark may come first: one mark
  // more in front, which the reader drops, keeps it as it was.
  if (out.starts_with("\xEF\xBB\xBF")) out.insert(0, "\xEF\xBB\xBF");
  return out;
}

}  // namespace detail

namespace {

// The file's bytes. A link in its place is read through only to a regular
// file; nothing waits on a FIFO or a device put there.
std::optional<std::string> read_settings_text(const fs::path& path) {
  if (platform::entry_kind(path) == platform::EntryKind::link) {
    if (!fs::is_regular_file(path)) {
      throw fs::filesystem_error("not a regular file", path, std::make_error_code(std::errc::invalid_argument));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fs::filesystem_error("open", path, std::make_error_code(std::errc::permission_denied));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw fs::filesystem_error("read", path, std::make_error_code(std::errc::io_error));
    return text;
  }
  return platform::read_regular_file(path);
}

}  // namespace

IniModel SettingsFile::read_ini() const {
  std::string text;
  try {
    if (auto content = read_settings_text(path)) text = std::move(*content);
  } catch (...) {
    // An unreadable file reads as an empty one.
  }
  return detail::parse_ini(text);
}

namespace {

// The file's bytes for a rewrite, which keeps everything the file holds. A
// missing file reads as empty. One that is there but cannot be read (for a
// moment while another process replaces it on Windows, or for want of
// rights) is tried again for a short while and then refused: writing over it
// from an empty reading would drop the game's own sections.
std::string read_ini_for_rewrite(const fs::path& path) {
  constexpr auto RETRY_FOR = std::chrono::milliseconds(2000);
  constexpr auto RETRY_PAUSE = std::chrono::milliseconds(25);
  const auto deadline = std::chrono::steady_clock::now() + RETRY_FOR;
  for (;;) {
    const platform::EntryKind kind = platform::entry_kind(path);
    if (kind == platform::EntryKind::missing) return {};
    // A folder in its place holds nothing to keep (and the rename will not
    // replace it).
    if (kind == platform::EntryKind::directory) return {};
    std::error_code error;
    try {
      if (auto text = read_settings_text(path)) return std::move(*text);
      return {};
    } catch (const fs::filesystem_error& e) {
      error = e.code();
    }
    // A special file never becomes readable: no waiting for it.
    if (kind == platform::EntryKind::other || std::chrono::steady_clock::now() >= deadline) {
      throw fs::filesystem_error("cannot read settings file", path, error);
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}

}  // namespace

void SettingsFile::write_ini_values(const std::vector<std::pair<std::string, std::string>>& values) const {
  IniModel model = detail::parse_ini(read_ini_for_rewrite(path));
  IniSection* section = model.section(INI_SECTION);
  // A few keys at a time: one pass over the section per key.
  for (const auto& [key, value] : values) {
    bool replaced = false;
    for (auto& [k, v] : section->entries) {
      if (k == key) {
        v = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) section->entries.emplace_back(key, value);
  }

  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // Each writer has a temporary file of its own: two writers at once never
  // empty the file that the other is about to put in place.
  platform::write_file_atomically(path, detail::format_ini(model, platform::current_os()));
}

namespace {

// The getters' rules on one reading of the file.
std::string value_in(const IniModel& model, std::string_view key, std::string_view fallback) {
  const std::string* value = model.section(INI_SECTION)->find(key);
  std::string_view raw = value ? std::string_view(*value) : fallback;
  return std::string(strip_quotes(trim(raw)));
}

std::string current_version_in(const IniModel& model) {
  std::string v = value_in(model, VERSION_KEY, "0");
  return v.empty() ? "0" : v;
}

}  // namespace

std::string SettingsFile::read_ini_value(std::string_view key, std::string_view fallback) const {
  return value_in(read_ini(), key, fallback);
}

bool is_enabled_value(std::string_view value) {
  std::string_view v = strip_quotes(trim(value));
  if (auto number = parse_number_nonzero(v)) return *number;
  std::string word = lower_ascii(trim(v));
  return word == "on" || word == "yes" || word == "true";
}

std::string SettingsFile::current_version() const { return current_version_in(read_ini()); }

std::string SettingsFile::latest_cached_version() const {
  const IniModel model = read_ini();
  std::string current = current_version_in(model);
  std::string v = value_in(model, LATEST_VERSION_KEY, current);
  return v.empty() ? current : v;
}

bool SettingsFile::checks_disabled() const { return is_enabled_value(read_ini_value(DISABLE_CHECKS_KEY, "0")); }

bool SettingsFile::consume_patch_request() const {
  bool requested = is_enabled_value(read_ini_value(REQUEST_PATCH_KEY, "0"));
  if (requested) write_ini_values({{std::string(REQUEST_PATCH_KEY), "0"}});
  return requested;
}

}  // namespace update_protocol
