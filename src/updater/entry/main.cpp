// The executable: every role of the updater, chosen by the command line and
// by the file name under which it was started.

#include <filesystem>

#include "platform/system.h"
#include "updater/entry/app.h"
#include "updater/entry/dispatch.h"

int main(int argc, char** argv) {
  updater::Process process;
  process.argv = platform::command_line_utf8(argc, argv);
  process.exe_name = updater::executable_name();
  process.app_dir = updater::app_dir();
  process.working_dir = std::filesystem::current_path();
  return updater::run_main(process, updater::command_line_handlers());
}
