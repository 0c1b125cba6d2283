#include "updater/entry/check_latest.h"

#include "update_protocol/settings.h"
#include "update_protocol/signed_content.h"

namespace updater {

std::pair<std::string, std::string> check_latest(const update_protocol::SettingsFile& settings,
                                                 const std::string& versions_url, bool force,
                                                 const update_protocol::CancelEvent* cancel_event) {
  std::string local = settings.current_version();
  if (settings.checks_disabled() && !force) return {local, settings.latest_cached_version()};
  std::vector<std::string> versions =
      update_protocol::fetch_versions(versions_url, update_protocol::REQUEST_TIMEOUT, cancel_event);
  std::string latest = versions.back();
  settings.write_ini_values({{std::string(update_protocol::LATEST_VERSION_KEY), latest}});
  return {local, latest};
}

}  // namespace updater
