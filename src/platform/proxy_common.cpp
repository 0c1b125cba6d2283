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
      server = std::string(trim(entry.substr(eq + 1)));
      break;
    }
  }
  if (server.empty()) return std::nullopt;

  // libcurl matches no-proxy entries as host suffixes: "*.example.com" is
  // "example.com"; "<local>" (hosts without a dot) has no counterpart.
  std::string bypass;
  std::stringstream overrides(override_setting);
  for (std::string entry; std::getline(overrides, entry, ';');) {
    entry = std::string(trim(entry));
    if (entry.empty() || entry == "<local>") continue;
    if (entry.starts_with("*.")) entry = entry.substr(2);
    if (!bypass.empty()) bypass += ',';
    bypass += entry;
  }
  return SystemProxy{server, bypass};
}

}  // namespace platform::detail
