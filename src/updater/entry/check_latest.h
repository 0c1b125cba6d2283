#pragma once
// Refreshing the newest known version from the builds server.

#include <string>
#include <utility>

#include "update_protocol/cancel.h"
#include "update_protocol/settings.h"

namespace updater {

// Where the builds server is: the signed versions list and the folder of the
// builds (empty: the compiled-in defaults do not apply here; the command line
// fills them in).
struct BuildsUrls {
  std::string versions_url;
  std::string base_url;
};

// Returns (installed version, newest version) of `settings`. Unless `force`
// is set, a settings file with checks disabled short-cuts to the stored pair
// without any network access and without writing. Otherwise fetches and
// verifies the versions list at `versions_url`, records its last version as
// the newest known one in the settings file and returns it. Every failure (transfer,
// signature, list, settings write) passes unchanged; a failed fetch writes
// nothing. A set cancel event stops the fetch (the window has closed).
std::pair<std::string, std::string> check_latest(const update_protocol::SettingsFile& settings,
                                                 const std::string& versions_url, bool force = false,
                                                 const update_protocol::CancelEvent* cancel_event = nullptr);

}  // namespace updater
