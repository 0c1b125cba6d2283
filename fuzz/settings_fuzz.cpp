// The settings file's reader and writer: whatever the game left in the file,
// a rewrite loses nothing that was read, and the written text reads back to
// the same sections, entries and kept lines.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "update_protocol/settings.h"

namespace {

using update_protocol::IniModel;

bool same(const IniModel& a, const IniModel& b) {
  if (a.sections.size() != b.sections.size()) return false;
  for (std::size_t i = 0; i < a.sections.size(); ++i) {
    const auto& x = a.sections[i];
    const auto& y = b.sections[i];
    if (x.name != y.name || x.has_header != y.has_header || x.entries != y.entries || x.verbatim != y.verbatim) {
      return false;
    }
  }
  return true;
}

// The lines of a text: LF, CR LF or CR end a line, as the reader takes them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s\n--- written text (%zu bytes) ---\n%s\n", what, text.size(), text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const IniModel model = update_protocol::detail::parse_ini(input);
  if (!model.section(update_protocol::INI_SECTION)) fail("no VELMORA section in the model", std::string(input));

  for (platform::Os os : {platform::Os::other, platform::Os::windows}) {
    const std::string text = update_protocol::detail::format_ini(model, os);
    if (!same(update_protocol::detail::parse_ini(text), model)) fail("the written text reads back differently", text);
  }

  // A write of this system's keys (as write_ini_values does it) keeps every
  // other entry and every kept line.
  IniModel changed = model;
  auto* own = changed.section(update_protocol::INI_SECTION);
  bool found = false;
  for (auto& [key, value] : own->entries) {
    if (key == update_protocol::REQUEST_PATCH_KEY) {
      value = "0";
      found = true;
    }
  }
  if (!found) own->entries.emplace_back(std::string(update_protocol::REQUEST_PATCH_KEY), "0");
  const std::string text = update_protocol::detail::format_ini(changed, platform::Os::other);
  const IniModel reread = update_protocol::detail::parse_ini(text);
  if (!same(reread, changed)) fail("a written change reads back differently", text);
  // Each kept line is a whole line of the written text, in the order read,
  // after the byte-order mark that the reader drops (the writer puts one in
  // front of a text that begins with one).
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const std::vector<std::string_view> lines = lines_of(body);
  std::size_t next = 0;
  for (const auto& section : model.sections) {
    for (const auto& [entry_index, raw] : section.verbatim) {
      (void)entry_index;
      while (next < lines.size() && lines[next] != raw) ++next;
      if (next == lines.size()) fail("a kept line was lost, changed or moved", text);
      ++next;
    }
  }
  return 0;
}
