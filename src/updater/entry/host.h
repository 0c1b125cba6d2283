#pragma once
// What the core asks of its surroundings, as one value: the platform, the
// running executable, the agent home, the settings file, the clock, the
// command runner and the system actions of the agent, the files and the
// rights. The entry builds the real one once (entry/real_host.h) and passes
// it down; tests build their own (tests/updater/test_host.h).

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "update_protocol/settings.h"

namespace updater {

// A system command run to its end: exit status and standard output. Throws
// when it cannot be found or started.
using CommandRunner =
    std::function<platform::CapturedRun(std::string_view name, const std::vector<std::string>& arguments)>;

// The actions that are built on other parts of the host take the host they
// belong to, so that a test that replaces the platform or the runner changes
// them too.
struct Host {
  platform::Os os = platform::Os::other;

  // The running executable, absolute, links resolved, and the agent home;
  // when the system could not tell, the path is empty and the error is kept.
  std::filesystem::path self;
  std::exception_ptr self_unknown;
  std::filesystem::path agent_home;
  std::exception_ptr agent_home_unknown;

  // The settings file shared with the game, read anew on every call.
  update_protocol::SettingsFile settings;

  struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
  };
  Clock clock;

  CommandRunner run;

  // The watch agent's task and processes.
  struct Agent {
    // Ends and deletes the game folder's task; the deletion's exit status.
    std::function<int(const Host&, const std::filesystem::path& game_dir)> remove_task;
    // Stops every running agent.
    std::function<void(const Host&)> kill;
    // Whether the task of another game folder still needs the agent home.
    std::function<bool(const Host&, const std::filesystem::path& game_dir)> other_tasks_remain;
    // The agent's removal of itself when its game folder is gone; never fails.
    std::function<void(const Host&, const std::filesystem::path& game_dir)> remove_self;
  };
  Agent agent;

  struct Files {
    // Marks a file or an empty folder for deletion at the next restart.
    std::function<bool(const std::filesystem::path& path)> delete_at_restart;
    // Deletes the running executable: at the next restart on Windows.
    std::function<void(const Host&, const std::filesystem::path& self)> delete_self;
    // Deletes a tree, what resists at the next restart; true when it is gone.
    std::function<bool(const Host&, const std::filesystem::path& tree)> remove_tree;
  };
  Files files;

  struct Rights {
    std::function<bool()> is_admin;
    // Starts a program with administrator rights ("runas") and does not wait.
    std::function<bool(const std::filesystem::path& program, const std::string& parameters,
                       const std::filesystem::path& working_dir)>
        start_elevated;
  };
  Rights rights;

  // The platform id of the game layout, always the one of `os`.
  std::string platform_id() const { return platform::platform_id(os); }

  // The running executable and the agent home where they must be known:
  // what kept the system from telling is thrown.
  const std::filesystem::path& executable() const {
    if (self_unknown) std::rethrow_exception(self_unknown);
    return self;
  }
  const std::filesystem::path& home() const {
    if (agent_home_unknown) std::rethrow_exception(agent_home_unknown);
    return agent_home;
  }
};

}  // namespace updater
