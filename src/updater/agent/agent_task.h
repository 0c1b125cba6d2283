#pragma once
// Deployment of the watch agent: the per-user copy of this executable in the
// agent home, and the hidden logon task (Windows Task Scheduler) that starts
// it for one game folder. The agent's names and its launch command live here.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "updater/entry/host.h"
#include "updater/patch/settings_location.h"

namespace updater {

inline constexpr std::string_view AGENT_HOME_NAME = "Velmora";
inline constexpr std::string_view AGENT_TASK_PREFIX = "Velmora Update Agent ";

// The per-user folder of the agent executable on the platform `os`:
// LOCALAPPDATA (else the home folder) + "Velmora" on Windows,
// ~/Library/Application Support/Velmora on macOS, ~/.local/share/Velmora
// elsewhere, with the environment that `env` looks up and the home folder
// `home`.
std::filesystem::path agent_home(platform::Os os, const EnvLookup& env, const std::filesystem::path& home);

// "velmora-agent.exe" on Windows, "velmora-agent" elsewhere.
std::string agent_exe_name(platform::Os os);

// First 8 hex digits of the SHA-1 of the game folder's path, lower-cased in
// full Unicode and encoded as UTF-8: the same for every letter case of a path.
std::string folder_digest(const std::filesystem::path& game_dir);

// "Velmora Update Agent {digest}".
std::string agent_task_name(const std::filesystem::path& game_dir);

struct LaunchCommand {
  std::filesystem::path command;  // the agent executable, absolute
  std::string arguments;          // --watch --install-dir "{game_dir}", quoted for a Windows command line
};
// The agent executable in the agent home `home`, started for the game folder.
LaunchCommand agent_launch_command(const std::filesystem::path& game_dir, const std::filesystem::path& home,
                                   platform::Os os);

// USERDOMAIN\USERNAME, as `env` looks them up, with backslashes at either end
// removed.
std::string agent_user_id(const EnvLookup& env);

// Stops every running agent, of any game folder: taskkill on Windows, pkill
// elsewhere; the exit status is ignored. Throws when the command cannot be
// found or started.
void kill_agent_process(platform::Os os);

// What a deployment did: the copy it wrote (empty when the executable runs
// from the agent home already), whether no file was there before it, and
// whether it made the agent home.
struct DeployedAgent {
  std::filesystem::path file;
  bool new_file = false;
  bool new_home = false;
};

// Copies the running executable to the agent executable (content, permission
// bits and times), up to 6 attempts with an agent kill and a 1 s wait after
// each failure. Throws the last copy error after the sixth.
DeployedAgent deploy_agent_binary(const Host& host);

// --install-agent: baseline, old task removed, agents stopped, executable
// deployed, task registered and started. 0 on success, 1 on a logged failure
// (always 1 off Windows, after one log line). Other errors propagate.
int install_agent_task(const std::filesystem::path& game_dir, const Host& host);

// --remove-agent: ends and deletes this folder's task; the deletion's exit
// status. Off Windows 1, and nothing is run. Throws when schtasks cannot be
// found or started.
int remove_agent_task(const std::filesystem::path& game_dir, platform::Os os);

// Whether the agent task of another game folder than this one is registered:
// the agent home and its executable serve every game folder of the user, so
// they go only with the last task. Asks `schtasks /Query /FO CSV /NH`
// through `run` whether a task named "Velmora Update Agent " + another digest
// than this folder's exists. Off Windows there are no tasks: false. Throws
// when the query cannot be started or ends with a non-zero status.
bool other_agent_tasks_remain(const std::filesystem::path& game_dir, platform::Os os, const CommandRunner& run);

namespace detail {

// The task definition as UTF-8 text with LF line breaks, and its file form:
// UTF-16 LE with byte-order mark and CR LF line breaks.
std::string task_definition(const std::string& user_id, const LaunchCommand& launch,
                            const std::filesystem::path& working_dir);
std::string task_definition_file_bytes(const std::string& definition);

// Runs a system command (platform::system_command: the system folder on
// Windows) with the no-window flag; its exit status. Throws when it cannot be
// found or started.
int run_command(std::string_view name, const std::vector<std::string>& arguments);

// The real command runner: system commands as run_command finds them.
CommandRunner system_command_runner();

// The task names in the output of `schtasks /Query /FO CSV /NH`: the first
// field of each line without its folder ("\Velmora Update Agent 1a2b3c4d"
// gives "Velmora Update Agent 1a2b3c4d"). Lines that are no task row (blank
// lines, messages) give nothing.
std::vector<std::string> listed_task_names(std::string_view csv);

}  // namespace detail

}  // namespace updater
