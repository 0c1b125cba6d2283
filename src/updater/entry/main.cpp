// The executable: every role of the updater, chosen by the command line and
// by the file name under which it was started.

#include <filesystem>
#include <system_error>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/system.h"
#include "updater/entry/app.h"
#include "updater/entry/dispatch.h"
#include "updater/entry/real_host.h"
#include "updater/entry/window_modes.h"

int main(int argc, char** argv) {
  platform::take_system_commands_from_path(VELMORA_SYSTEM_COMMANDS_FROM_PATH != 0);
  updater::Process process;
  process.argv = platform::command_line_utf8(argc, argv);
  process.exe_name = updater::executable_name();
  process.app_dir = updater::app_dir();
  // A working folder deleted under the process leaves this empty; only a
  // relative --install-dir needs it, and that then fails with a message.
  std::error_code no_working_dir;
  process.working_dir = std::filesystem::current_path(no_working_dir);
  process.write = [](platform::OutputStream stream, std::string_view text) { platform::write_output(stream, text); };
  // What every mode takes from its surroundings, once. The command-line
  // modes come from the core library and create no Qt object at all; the
  // window modes from the window library, if built.
  const updater::Host host = updater::real_host();
  updater::ModeHandlers handlers = updater::command_line_handlers(host);
  updater::add_window_modes(handlers, host);
  return updater::run_main(process, handlers, host);
}
