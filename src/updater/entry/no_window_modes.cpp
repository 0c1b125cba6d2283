#include "updater/entry/window_modes.h"

namespace updater {

// This build has no window: the update, recovery and launcher-wrapper modes
// stay empty and end with "недоступен в этой сборке" and exit code 1.
void add_window_modes(ModeHandlers&, const Host&) {}

}  // namespace updater
