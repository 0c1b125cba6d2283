#pragma once
// The user's static proxy setting of the system, for the HTTP client. On
// Windows that is the Internet Settings of the current user (ProxyEnable,
// ProxyServer, ProxyOverride); elsewhere the proxy comes from the usual
// environment variables, which libcurl reads by itself, so there is nothing here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SystemProxy {
  std::string server;  // "host:port" (or a URL) for the scheme asked for
  std::string bypass;  // libcurl's no-proxy list: comma-separated host suffixes
  // The override entries as Windows reads them: host patterns with '*'
  // wildcards ("10.*", "*.corp"), and "<local>" for host names without a dot.
  std::vector<std::string> bypass_patterns;
};

// Whether a request to `host` goes around the proxy, by the Windows rules of
// the override list (letter case ignored). libcurl's no-proxy list knows
// only suffixes, so the caller asks this for the host of each request.
bool bypasses_proxy(const SystemProxy& proxy, std::string_view host);

// The proxy to use for `scheme` ("http" or "https"), if the user has one.
std::optional<SystemProxy> system_proxy(const std::string& scheme);

namespace detail {
// Reads the Windows setting texts: "host:port" for every scheme, or
// "http=host:port;https=host:port"; the override list "a.example;*.b;<local>".
std::optional<SystemProxy> parse_system_proxy(const std::string& server_setting, const std::string& override_setting,
                                              const std::string& scheme);
}  // namespace detail

}  // namespace platform
