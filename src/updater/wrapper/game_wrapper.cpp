#include "game_wrapper.h"

#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/text.h"
#include "update_protocol/settings.h"
#include "updater/entry/check_latest.h"
#include "updater/patch/game_layout.h"
#include "updater/window/window_constants.h"

namespace updater {

namespace fs = std::filesystem;

int run_game_wrapper(const BuildsUrls& urls, const fs::path& game_dir, const Host& host,
                     const WrapperWindow& open_window) {
  // The wrapper is the Windows launcher's stand-in: the Windows layout's names.
  const fs::path launcher = original_launcher(game_dir, WINDOWS_LAYOUT);
  if (!fs::exists(launcher)) {
    platform::show_error_message("Не найден " + platform::utf8(launcher.filename()) + " рядом с " +
                                     platform::utf8(game_executable(game_dir, WINDOWS_LAYOUT).filename()) + ".",
                                 std::string(APP_TITLE));
    return 1;
  }
  for (;;) {
    // Honours the checks switch; a failure must not keep the game from starting.
    try {
      check_latest(host.settings, urls.versions_url);
    } catch (const std::exception&) {
    }
    platform::ProcessSpec command;
    command.program = launcher;
    command.working_dir = game_dir;
    const int exit_code = platform::run_and_wait(command);
    if (!host.settings.consume_patch_request()) return exit_code;
    if (!open_window(urls, game_dir, host)) return 0;
  }
}

}  // namespace updater
