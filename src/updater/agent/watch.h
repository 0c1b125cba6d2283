#pragma once
// The watch agent: a hidden process, one per game folder, that finds a reset
// of the translation while the game runs (the marker gone from the
// chapter-select file, the launcher no longer this system's, a patch target
// changed against the baseline, the installed version changed), closes the
// game and opens the recovery window. It removes itself when the game folder
// is gone.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/agent_task.h"

namespace updater {

inline constexpr int AGENT_MIN_INTERVAL = 3;     // seconds; a smaller interval is raised to it
inline constexpr int MISSING_GAME_LIMIT = 2;     // cycles in a row without the game before self-removal
inline constexpr std::chrono::milliseconds PAUSE_AFTER_KILL{500};

// Runs the agent for the game folder: one cycle at once, then one per
// interval, for ever. Returns 0 when another agent already watches the folder
// (Windows) or when the game folder stayed missing and the agent removed
// itself. Errors inside a cycle are logged and the loop goes on.
int run_watch(int interval, const std::filesystem::path& game_dir);

// One cycle: the tests, and on a reset the reaction. Throws when closing the
// game or starting the recovery window fails.
void watch_once(const std::filesystem::path& game_dir);

// True while an update window, recovery window or launcher wrapper holds the
// updater mutex (Windows); always false elsewhere and on any failure.
bool updater_ui_running();

// Starts this executable as the recovery window for the game folder and does
// not wait for it. Throws std::system_error when it cannot be started.
void launch_recovery(const std::filesystem::path& game_dir);

// Removes the agent for a game folder that is gone, without ending itself
// (the task's own /End would). Only the agent home's own executable deletes
// itself and the agent home, and only when no task of another game folder
// remains: it marks itself for deletion, removes the agent home, then deletes
// its task. An agent started from anywhere else only deletes the task and
// keeps itself and the agent home. The state and log in the game folder stay.
// Never fails.
void uninstall_agent_self(const std::filesystem::path& game_dir) noexcept;

// The texts of a reset report, in their fixed order; empty when all is well.
std::vector<std::string> reset_reasons(std::optional<bool> translated, bool launcher_current,
                                       const AgentChanges& changes);

// "Local\VelmoraWatch_{digest}": one agent per game folder, whatever the
// letter case of its path.
std::wstring watch_mutex_name(const std::filesystem::path& game_dir);

namespace detail {

// What the loop takes from outside. The real one is the running process;
// tests give their own clock and own executable.
struct WatchHost {
  platform::Os os = platform::Os::other;
  std::string platform;          // platform id of the game layout
  std::filesystem::path self;    // the running executable, absolute and resolved
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(const std::filesystem::path& game_dir)> remove_self;
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock

  static WatchHost current();
};

// How often a failure that repeats every cycle with the same text is logged
// again.
inline constexpr std::chrono::hours REPEATED_FAILURE_INTERVAL{1};

// The loop's memory of the failures it logged. A failure whose text was
// logged before is left out, unless a good cycle (one without any failure)
// came between them or an hour has passed: a game that runs for hours with a
// locked data file writes one line an hour, not one per cycle.
class FailureLog {
 public:
  void failure(const std::filesystem::path& game_dir, const std::string& message,
               std::chrono::steady_clock::time_point now);
  void good_cycle() { logged_.clear(); }
  bool failed_this_cycle() const { return failed_this_cycle_; }
  void start_cycle() { failed_this_cycle_ = false; }

 private:
  std::map<std::string, std::chrono::steady_clock::time_point> logged_;  // text -> when it was last logged
  bool failed_this_cycle_ = false;
};

// What the self-removal takes from outside: the real one is the running
// agent; tests record the steps in order.
struct SelfRemoval {
  platform::Os os = platform::Os::other;
  std::filesystem::path self;  // the running executable
  std::filesystem::path home;  // the agent home
  CommandRunner run;           // schtasks
  std::function<void(const std::filesystem::path& self)> delete_self;   // at the next restart on Windows
  std::function<void(const std::filesystem::path& home)> remove_home;  // the tree, what resists at the next restart

  // The running agent's; what cannot be had of it is logged into `game_dir`.
  static SelfRemoval current(const std::filesystem::path& game_dir);
};
void uninstall_agent_self(const std::filesystem::path& game_dir, const SelfRemoval& env) noexcept;

int effective_interval(int requested);

int run_watch(int requested_interval, const std::filesystem::path& game_dir, const WatchHost& host);
void watch_once(const std::filesystem::path& game_dir, const WatchHost& host);
void watch_once(const std::filesystem::path& game_dir, const WatchHost& host, FailureLog& failures);
bool updater_ui_running(platform::Os os) noexcept;

// The recovery window's start: the executable, "--recover", "--install-dir",
// the game folder, the game folder as working folder, no console window.
platform::ProcessSpec recovery_command(const std::filesystem::path& game_dir, const std::filesystem::path& self,
                                       platform::Os os);

}  // namespace detail

}  // namespace updater
