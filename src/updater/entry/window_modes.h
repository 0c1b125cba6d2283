#pragma once
// The window modes (update, recovery, launcher wrapper, uninstaller) of the executable.
// The build with the window fills them in (window/window_modes.cpp); a build
// without it (entry/no_window_modes.cpp) leaves them empty, and run_main then
// ends such a mode with a message and exit code 1.

#include "updater/entry/dispatch.h"

namespace updater {

void add_window_modes(ModeHandlers& handlers, const Host& host);

}  // namespace updater
