// The settings file's reader and writer: whatever the game left in the file,
// a rewrite loses nothing that was read, and the written text reads back to
// the same sections, entries and kept lines.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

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
  for (const auto& section : model.sections) {
    for (const auto& [line_index, raw] : section.verbatim) {
      (void)line_index;
      if (text.find(raw) == std::string::npos) fail("a kept line was lost", text);
    }
  }
  return 0;
}
