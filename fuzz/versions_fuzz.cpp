// The versions list parser and the version order on any text: it either
// fails with a message, or returns distinct versions, each a line of the
// text, none ignored, every one no greater in the list order than every one
// after it (so the last is the newest), and the newer-than test agrees.
// The newer-than test is also a strict weak order on any three texts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "update_protocol/versions.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b = {}) {
  std::fprintf(stderr, "%s: \"%.*s\" \"%.*s\"\n", what, static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data());
  std::abort();
}

// Beyond this many versions only neighbours are compared (the order is
// transitive, checked below on any three texts).
constexpr std::size_t ALL_PAIRS_UP_TO = 300;

bool line_break(char c) { return c == '\n' || c == '\r'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Whether `v` is a whole line of `text`: somewhere in it with nothing but
// blanks between it and the line breaks (or the ends of the text) around it.
bool is_a_line_of(std::string_view text, std::string_view v) {
  for (std::size_t at = text.find(v); at != std::string_view::npos; at = text.find(v, at + 1)) {
    std::size_t before = at;
    while (before > 0 && blank(text[before - 1])) --before;
    std::size_t after = at + v.size();
    while (after < text.size() && blank(text[after])) ++after;
    if ((before == 0 || line_break(text[before - 1])) && (after == text.size() || line_break(text[after]))) {
      return true;
    }
  }
  return false;
}

void check_list(std::string_view text, const std::vector<std::string>& versions) {
  using update_protocol::is_newer;
  using update_protocol::normalize_version;
  if (versions.empty()) fail("an empty list was returned", text);
  std::set<std::string_view> seen;
  std::vector<update_protocol::VersionComponents> parts;
  for (const std::string& v : versions) {
    if (!update_protocol::is_version(v)) fail("not a version", v);
    if (update_protocol::IGNORED_VERSIONS.count(v)) fail("an ignored version was returned", v);
    if (!seen.insert(v).second) fail("a version was returned twice", v);
    if (!is_a_line_of(text, v)) fail("a version that is not a whole line of the text", v);
    if (is_newer(v, v)) fail("a version newer than itself", v);
    parts.push_back(normalize_version(v));
  }
  const std::size_t n = versions.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n && (n <= ALL_PAIRS_UP_TO || j == i + 1); ++j) {
      // The list order: numbers by value, a proper prefix first, no zeros added.
      if (parts[i] > parts[j]) fail("out of list order", versions[i], versions[j]);
      if (is_newer(versions[i], versions[j])) fail("an older place holds a newer version", versions[i], versions[j]);
    }
  }
}

// is_newer as a strict weak order: irreflexive, asymmetric, transitive, and
// "neither is newer" transitive too.
void check_order(std::string_view a, std::string_view b, std::string_view c) {
  using update_protocol::is_newer;
  const std::string_view t[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    if (is_newer(t[i], t[i])) fail("newer than itself", t[i]);
    for (int j = 0; j < 3; ++j) {
      if (is_newer(t[i], t[j]) && is_newer(t[j], t[i])) fail("newer both ways", t[i], t[j]);
      for (int k = 0; k < 3; ++k) {
        if (is_newer(t[i], t[j]) && is_newer(t[j], t[k]) && !is_newer(t[i], t[k])) fail("not transitive", t[i], t[k]);
        const bool ij = !is_newer(t[i], t[j]) && !is_newer(t[j], t[i]);
        const bool jk = !is_newer(t[j], t[k]) && !is_newer(t[k], t[j]);
        const bool ik = !is_newer(t[i], t[k]) && !is_newer(t[k], t[i]);
        if (ij && jk && !ik) fail("equal values not transitive", t[i], t[k]);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_order(text.substr(0, size / 3), text.substr(size / 3, size / 3), text.substr(2 * (size / 3)));
  std::vector<std::string> versions;
  try {
    versions = update_protocol::parse_versions(text);
  } catch (const std::runtime_error& e) {
    if (std::string_view(e.what()).empty()) std::abort();  // every failure says what is wrong
    return 0;
  }
  check_list(text, versions);
  return 0;
}
