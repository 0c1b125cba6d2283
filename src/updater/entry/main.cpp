// The executable: every role of the updater, chosen by the command line and
// by the file name under which it was started.

#include <filesystem>
#include <system_error>

#include "platform/system.h"
#include "updater/entry/app.h"
#include "updater/entry/dispatch.h"
#include "updater/uninstall/uninstaller.h"
#include "updater/window/update_job.h"
#include "updater/window/updater_window.h"
#include "updater/wrapper/game_wrapper.h"

namespace {

namespace fs = std::filesystem;
using updater::Options;

// The window modes; the command-line modes come from the core library and
// create no Qt object at all.
updater::ModeHandlers all_handlers() {
  updater::ModeHandlers h = updater::command_line_handlers();
  h.update = [](const Options& args, const fs::path& game_dir) {
    bool relaunch = false;
    int code = updater::run_update_window(args, game_dir, updater::update_jobs(), args.patch, args.wrapper, &relaunch);
    return relaunch ? updater::EXIT_POSITIVE : code;
  };
  h.recover = [](const Options& args, const fs::path& game_dir) {
    return updater::run_recovery_window(args, game_dir, updater::update_jobs());
  };
  h.uninstall = [](const Options& args, const fs::path& game_dir) { return updater::run_uninstaller(args, game_dir); };
  h.game_wrapper = [](const Options& args, const fs::path& game_dir) {
    return updater::run_game_wrapper(args, game_dir, updater::run_wrapper_window);
  };
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  updater::Process process;
  process.argv = platform::command_line_utf8(argc, argv);
  process.exe_name = updater::executable_name();
  process.app_dir = updater::app_dir();
  // A working folder deleted under the process leaves this empty; only a
  // relative --install-dir needs it, and that then fails with a message.
  std::error_code no_working_dir;
  process.working_dir = std::filesystem::current_path(no_working_dir);
  return updater::run_main(process, all_handlers());
}
