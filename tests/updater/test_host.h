#pragma once
// The host that the updater's tests start from: the real one of the test
// process, with the platform of the case, no running executable and the
// settings file of the test (none when it gives none: reads find an empty
// file, writes fail, and the player's own file is never touched). Its
// commands are the system's own, or the stand-ins of CommandStandIns while
// a test has them, and so are the agent's task and process actions built on
// them. Sleeps return at once, nothing is marked for the next restart and no
// program is started elevated: a test that looks at them replaces them.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/system.h"
#include "updater/entry/host.h"
#include "updater/entry/real_host.h"

namespace testing_support {

inline updater::Host test_host(platform::Os os, std::filesystem::path agent_home = {},
                               std::filesystem::path settings = {}) {
  updater::Host host = updater::real_host();
  host.os = os;
  host.self.clear();
  host.self_unknown = nullptr;
  host.agent_home = std::move(agent_home);
  host.agent_home_unknown = nullptr;
  host.settings = update_protocol::SettingsFile{std::move(settings)};
  host.clock.sleep = [](std::chrono::milliseconds) {};
  host.files.delete_at_restart = [](const std::filesystem::path&) { return false; };
  host.rights.is_admin = [] { return false; };
  host.rights.start_elevated = [](const std::filesystem::path&, const std::string&, const std::filesystem::path&) {
    return false;
  };
  return host;
}

// The same host with the test program standing in for the running
// executable, for the jobs that copy it (recovery puts it back as the update
// client on Windows).
inline updater::Host with_test_program(updater::Host host) {
  host.self = platform::executable_path();
  return host;
}

}  // namespace testing_support
