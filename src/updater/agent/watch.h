#pragma once
// The watch agent: a hidden process, one per game folder, that finds a reset
// of the translation while the game runs (the marker gone from the
// chapter-select file, the launcher no longer this system's, a patch target
// changed against the baseline, the installed version changed), closes the
// game and opens the recovery window. It removes itself when the game folder
// is gone.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/agent_task.h"
#include "updater/entry/host.h"

namespace updater {

inline constexpr int AGENT_MIN_INTERVAL = 3;  // seconds; a smaller interval is raised to it
inline constexpr int MISSING_GAME_LIMIT = 2;  // cycles in a row without the game before self-removal
inline constexpr std::chrono::milliseconds PAUSE_AFTER_KILL{500};

// Runs the agent for the game folder: one cycle at once, then one per
// interval, for ever. Returns 0 when another agent already watches the folder
// (Windows) or when the game folder stayed missing and the agent removed
// itself (host.agent.remove_self). Errors inside a cycle are logged and the
// loop goes on. Throws before the first cycle when the running executable is
// unknown.
int run_watch(int interval, const std::filesystem::path& game_dir, const Host& host);

// One cycle: the tests, and on a reset the reaction. Throws when closing the
// game or starting the recovery window fails.
void watch_once(const std::filesystem::path& game_dir, const Host& host);

// True while an update window, recovery window or launcher wrapper holds the
// updater mutex (Windows); always false elsewhere and on any failure.
bool updater_ui_running(platform::Os os) noexcept;

// Removes the agent for a game folder that is gone, without ending itself
// (the task's own /End would). Only the agent home's own executable deletes
// itself and the agent home, and only when no task of another game folder
// remains: it marks itself for deletion, removes the agent home, then deletes
// its task. An agent started from anywhere else only deletes the task and
// keeps itself and the agent home. The state and log in the game folder stay.
// What cannot be done is logged into the game folder. Never fails.
void uninstall_agent_self(const std::filesystem::path& game_dir, const Host& host) noexcept;

// The texts of a reset report, in their fixed order; empty when all is well.
std::vector<std::string> reset_reasons(std::optional<bool> translated, bool launcher_current,
                                       const AgentChanges& changes);

// "Local\VelmoraWatch_{digest}": one agent per game folder, whatever the
// letter case of its path.
std::wstring watch_mutex_name(const std::filesystem::path& game_dir);

namespace detail {

// How often a failure that repeats every cycle with the same text is logged
// again.
inline constexpr std::chrono::hours REPEATED_FAILURE_INTERVAL{1};

// The loop's memory of the failures it logged. A failure whose text was
// logged before is left out, unless a good cycle (one without any failure)
// came between them or an hour has passed: a game that runs for hours with a
// locked data file writes one line an hour, not one per cycle.
class FailureLog {
 public:
  // Logs the message for the host's platform unless it is left out; the
  // host's clock tells the time.
  void failure(const std::filesystem::path& game_dir, const std::string& message, const Host& host);
  void good_cycle() { logged_.clear(); }
  bool failed_this_cycle() const { return failed_this_cycle_; }
  void start_cycle() { failed_this_cycle_ = false; }

 private:
  std::map<std::string, std::chrono::steady_clock::time_point> logged_;  // text -> when it was last logged
  bool failed_this_cycle_ = false;
};

int effective_interval(int requested);

void watch_once(const std::filesystem::path& game_dir, const Host& host, FailureLog& failures);

// The recovery window's start: the executable, "--recover", "--install-dir",
// the game folder, the game folder as working folder, no console window.
platform::ProcessSpec recovery_command(const std::filesystem::path& game_dir, const std::filesystem::path& self,
                                       platform::Os os);

}  // namespace detail

}  // namespace updater
