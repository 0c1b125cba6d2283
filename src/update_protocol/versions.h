#pragma once
// The versions list of the builds server and the order of translation versions.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace update_protocol {

// Default builds base (a build setting) and the versions list below it.
extern const std::string BUILDS_URL;
extern const std::string VERSIONS_URL;

// Versions that never count as released; membership is by exact text.
extern const std::set<std::string, std::less<>> IGNORED_VERSIONS;

// One number of a version: decimal digits without leading zeros ("0" for zero).
// Numbers of any length compare by value.
struct VersionNumber {
  std::string digits;
  std::strong_ordering operator<=>(const VersionNumber& other) const;
  bool operator==(const VersionNumber& other) const = default;
};
using VersionComponents = std::vector<VersionNumber>;

// Every maximal run of decimal digits in the text, in order; (0) when there is
// none. Never fails.
VersionComponents normalize_version(std::string_view value);

// True when `value` is one or more groups of digits separated by single dots.
bool is_version(std::string_view value);

// Parses a versions list (oldest first) into its versions in file order.
// Throws std::runtime_error with the Russian message of the first fault.
std::vector<std::string> parse_versions(std::string_view text);

// True when remote_version is newer than local_version; missing trailing
// numbers count as zeros ("1.0" equals "1").
bool is_newer(std::string_view remote_version, std::string_view local_version);

// URL of `filename` in the version's folder below `base_url`. Throws
// std::runtime_error for an ignored version or a base that is not a URL.
std::string version_url(std::string_view version, std::string_view filename, std::string_view base_url = BUILDS_URL);

// Percent-encodes every byte except ASCII letters, digits and "_.-~".
std::string percent_encode(std::string_view text);

}  // namespace update_protocol
