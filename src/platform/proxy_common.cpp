/*
 * Turns the Windows proxy texts into a SystemProxy and decides per host whether the proxy is
 * skipped. parse_system_proxy keeps each override entry as a pattern and also puts those
 * expressible as suffixes into the libcurl list. bypasses_proxy later runs the patterns through
 * wildcard_match, so entries such as "10.*" take effect there.
 */
#include "proxy.h"

#include <sstream>

#include "platform/text.h"

namespace platform::detail {

std::optional<SystemProxy> parse_system_proxy(const std::string& server_setting, const std::string& override_setting,
                                              const std::string& scheme) {
  std::string server;
  std::stringstream entries(server_setting);
  for (std::string entry; std::getline(entries, entry, ';');) {
    entry = std::string(trim(entry));
    if (entry.empty()) continue;
    const auto eq = entry.find('=');
    if (eq == std::string::npos) {
      if (server.empty()) server = entry;  // one proxy for every scheme
    } else if (trim(entry.substr(0, eq)) == scheme) {
      // A scheme entry beats a bare one wherever it stands: "p:80;https=q:81" gives q:81 for https
      // and p:80 for http.
      server = std::string(trim(entry.substr(eq + 1)));
      break;
    }
  }
  if (server.empty()) return std::nullopt;

  // libcurl matches no-proxy entries as host suffixes: "*.example.com" is
  // "example.com"; "<local>" (hosts without a dot) has no counterpart.
  std::string bypass;
  std::vector<std::string> patterns;
  std::stringstream overrides(override_setting);
  for (std::string entry; std::getline(overrides, entry, ';');) {
    entry = std::string(trim(entry));
    if (entry.empty()) continue;
    patterns.push_back(entry);
    // The search skips a leading "*.", so "a.example;*.b;10.*" yields the bypass text
    // "a.example,b".
    if (entry == "<local>" || entry.find('*', entry.starts_with("*.") ? 2 : 0) != std::string::npos) continue;
    if (entry.starts_with("*.")) entry = entry.substr(2);
    if (!bypass.empty()) bypass += ',';
    bypass += entry;
  }
  return SystemProxy{server, bypass, patterns};
}

}  // namespace platform::detail

namespace platform {

namespace {

// '*' matches any run of characters, everything else itself (ASCII case ignored).
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lower_ascii(pattern[p]) == lower_ascii(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Mismatch: let the latest star swallow one more character and retry. With "*.corp" and
      // "a.b.corp", the first dot fails at 'b' and the second one matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool bypasses_proxy(const SystemProxy& proxy, std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  for (const std::string& pattern : proxy.bypass_patterns) {
    if (pattern == "<local>") {
      // The colon test keeps IPv6 addresses, which may have no dot, from counting as local names;
      // the brackets are already off.
      if (!host.empty() && host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) {
        return true;
      }
    } else if (wildcard_match(pattern, host)) {
      return true;
    }
  }
  return false;
}

}  // namespace platform
