#include "install.h"

#include <stdexcept>

#include "platform/process.h"
#include "platform/text.h"
#include "updater/entry/app.h"
#include "updater/patch/targets.h"

namespace updater {

namespace fs = std::filesystem;

void launch_game(const fs::path& game_dir, std::string_view platform) {
  const fs::path executable = game_executable(game_dir, platform);
  if (!fs::exists(executable)) {
    throw std::runtime_error("Не найден файл игры: " + platform::utf8(executable));
  }
  platform::ProcessSpec spec;
  spec.program = executable;
  spec.working_dir = game_dir;
  platform::start_detached(spec);
}

void launch_game(const fs::path& game_dir) { launch_game(game_dir, platform_id()); }

}  // namespace updater
