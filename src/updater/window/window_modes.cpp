#include "updater/entry/window_modes.h"

#include <filesystem>

#include "updater/entry/options.h"

#include "updater/uninstall/uninstaller.h"
#include "updater/window/update_job.h"
#include "updater/window/updater_window.h"
#include "updater/wrapper/game_wrapper.h"

namespace updater {

namespace fs = std::filesystem;

void add_window_modes(ModeHandlers& h, const Host& host) {
  h.update = [host](const Options& args, const fs::path& game_dir) {
    bool relaunch = false;
    int code = run_update_window(builds_urls(args), game_dir, host, update_jobs(), args.patch, args.wrapper, &relaunch);
    return relaunch ? EXIT_POSITIVE : code;
  };
  h.recover = [host](const Options& args, const fs::path& game_dir) {
    return run_recovery_window(builds_urls(args), game_dir, host, update_jobs());
  };
  h.uninstall = [host](const Options& args, const fs::path& game_dir) {
    return run_uninstaller(game_dir, args.elevated, host);
  };
  h.game_wrapper = [host](const Options& args, const fs::path& game_dir) {
    return run_game_wrapper(builds_urls(args), game_dir, host, run_wrapper_window);
  };
}

}  // namespace updater
