/*
 * Builds one Host out of facts looked up here and callbacks that act on the system when called.
 * The platform id comes first, because the agent home and the settings path are worked out from
 * it. The callbacks capture nothing: those that need the host take it as an argument, so a Host
 * can be copied or moved without leaving a dangling reference behind.
 */
#include "real_host.h"

#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "updater/agent/agent_task.h"
#include "updater/agent/watch.h"
#include "updater/patch/settings_location.h"
#include "updater/uninstall/uninstall.h"

namespace updater {

namespace fs = std::filesystem;

Host real_host() {
  Host host;
  host.os = platform::current_os();
  // The exception is stored instead of thrown, so the rest of the host is still built and a user
  // of the path can rethrow it.
  try {
    host.self = platform::executable_path();
  } catch (...) {
    host.self_unknown = std::current_exception();
  }
  // A block of its own, so that an unknown executable path does not stop this lookup. A throw from
  // home_dir() lands here too.
  try {
    host.agent_home = agent_home(host.os, platform::environment_variable, platform::home_dir());
  } catch (...) {
    host.agent_home_unknown = std::current_exception();
  }
  host.settings =
      update_protocol::SettingsFile{updater_ini_path(host.os, platform::environment_variable, platform::home_dir())};
  host.clock.now = [] { return std::chrono::steady_clock::now(); };
  host.clock.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  host.run = detail::system_command_runner();
  // The platform is read from the host passed at the call, not from the one built here.
  host.agent.remove_task = [](const Host& h, const fs::path& game_dir) { return remove_agent_task(game_dir, h.os); };
  host.agent.kill = [](const Host& h) { kill_agent_process(h.os); };
  host.agent.other_tasks_remain = [](const Host& h, const fs::path& game_dir) {
    return other_agent_tasks_remain(game_dir, h.os, h.run);
  };
  host.agent.remove_self = [](const Host& h, const fs::path& game_dir) { uninstall_agent_self(game_dir, h); };
  host.files.delete_at_restart = [](const fs::path& path) { return platform::delete_at_restart(path); };
  host.files.delete_self = [](const Host& h, const fs::path& self) { schedule_self_delete(self, h.os); };
  host.files.remove_tree = [](const Host& h, const fs::path& tree) { return remove_tree_forcefully(tree, h); };
  host.rights.is_admin = [] { return is_admin_nt(); };
  host.rights.start_elevated = [](const fs::path& program, const std::string& parameters, const fs::path& dir) {
    return platform::start_elevated(program, parameters, dir);
  };
  return host;
}

}  // namespace updater
