#pragma once
// Whether the game runs, and closing it, through the system's own process
// commands found on PATH: tasklist and taskkill on Windows, pgrep and pkill
// elsewhere. On Windows they start without a console window.

#include <string>
#include <vector>

#include "platform/system.h"

namespace updater {

// True when a process of one of the image names (game_process_names) runs on
// the platform `os`. A command that cannot be found or started counts as no
// hit. Never throws.
bool is_game_running(platform::Os os, const std::vector<std::string>& names);

// Asks every process of the image names to end (forcefully on Windows), one
// command per image name, exit statuses ignored. Throws std::runtime_error or
// std::system_error when a command cannot be found or started.
void kill_game(platform::Os os, const std::vector<std::string>& names);

}  // namespace updater
