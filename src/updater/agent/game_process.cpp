#include "game_process.h"

#include <filesystem>
#include <stdexcept>

#include "platform/process.h"
#include "platform/text.h"
#include "updater/entry/app.h"
#include "updater/patch/game_layout.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

bool windows(platform::Os os) { return os == platform::Os::windows; }

// The system's own command of that name: on Windows from the system folder,
// never a program of that name that a folder of the user's PATH holds (the
// uninstaller runs with administrator rights); elsewhere from PATH.
platform::ProcessSpec command(platform::Os os, std::string_view name, std::vector<std::string> arguments) {
  fs::path program = platform::system_command(name);
  if (program.empty()) throw std::runtime_error("команда не найдена: " + std::string(name));
  platform::ProcessSpec process;
  process.program = std::move(program);
  process.arguments = std::move(arguments);
  if (windows(os)) process.creation_flags = detail::no_window();
  return process;
}

bool runs(platform::Os os, const std::string& name) {
  try {
    if (windows(os)) {
      // tasklist answers 0 whether or not anything matched; the image name
      // in its table is the hit. Only the ASCII name is searched, so the
      // output's code page does not matter.
      auto out = platform::run_and_capture(command(os, "tasklist", {"/FI", "IMAGENAME eq " + name, "/NH"}));
      return platform::lower_ascii(out.output).find(platform::lower_ascii(name)) != std::string::npos;
    }
    return platform::run_and_capture(command(os, "pgrep", {"-x", name})).exit_code == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool is_game_running(platform::Os os, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (runs(os, name)) return true;
  }
  return false;
}

void kill_game(platform::Os os, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (windows(os)) {
      platform::run_and_wait(command(os, "taskkill", {"/F", "/IM", name}));
    } else {
      platform::run_and_wait(command(os, "pkill", {"-x", name}));
    }
  }
}

}  // namespace updater
