#pragma once
// Running in place of the game's launcher.

#include <filesystem>
#include <functional>

#include "updater/entry/check_latest.h"
#include "updater/entry/host.h"

namespace updater {

// Opens the update window in wrapper mode, installing at once, and returns
// when it has closed: true when the player chose to start the game again.
using WrapperWindow =
    std::function<bool(const BuildsUrls& urls, const std::filesystem::path& game_dir, const Host& host)>;

// Starts the game's own launcher (original_launcher) and waits for it;
// when the game asked for a patch meanwhile (in the host's settings file),
// opens the window and, if the player asks, starts the game again; the
// window gets `host`. Returns the process exit code: the launcher's own
// code, 0 after a window, 1 when the launcher is missing.
int run_game_wrapper(const BuildsUrls& urls, const std::filesystem::path& game_dir, const Host& host,
                     const WrapperWindow& open_window);

}  // namespace updater
