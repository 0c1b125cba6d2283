#pragma once
// Mode dispatch: which mode runs for a command line and an executable name,
// and how its result becomes the exit code.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "updater/entry/host.h"
#include "updater/entry/options.h"

namespace updater {

// Exit codes of the process.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILURE_CODE = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_POSITIVE = 10;

using ModeHandler = std::function<int(const Options& args, const std::filesystem::path& game_dir)>;

// The handler of every mode. The command-line modes come from the core
// libraries; the window modes are supplied by the executable that links Qt.
struct ModeHandlers {
  ModeHandler selftest;
  ModeHandler uninstall;
  ModeHandler watch;
  ModeHandler install_agent;
  ModeHandler remove_agent;
  ModeHandler check;
  ModeHandler consume_request;
  ModeHandler game_wrapper;
  ModeHandler recover;
  ModeHandler update;
};

// One row of the mode table: scanned in order, the first row that applies runs.
struct Mode {
  std::string_view name;
  bool (*applies)(const Options& args, std::string_view exe_name);
  bool window;  // takes the application id and the single-instance guard
  ModeHandler ModeHandlers::*handler;
};

const std::vector<Mode>& mode_table();

// The first mode that applies; the update window when no other does.
const Mode& choose_mode(const Options& args, std::string_view exe_name);

struct Process {
  std::vector<std::string> argv;      // UTF-8, argv[0] included
  std::string exe_name;               // lower-cased file name of the executable
  std::filesystem::path app_dir;      // folder of the executable
  std::filesystem::path working_dir;  // for a relative --install-dir
  // Where the help and the messages for the caller go (platform::write_output
  // in the executable: the console of the caller on Windows).
  std::function<void(platform::OutputStream, std::string_view text)> write;
};

// Parses the command line, resolves the game folder and runs one mode on
// `host` (a window mode with --patch clears the patch request of its
// settings file first); returns the exit code. A failure that escapes the
// mode gives 1.
int run_main(const Process& process, const ModeHandlers& handlers, const Host& host);

// Handlers of the command-line modes built so far, on `host`.
ModeHandlers command_line_handlers(const Host& host);

}  // namespace updater
