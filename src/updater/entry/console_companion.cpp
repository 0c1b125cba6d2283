// velmora-updater.com: the console companion of the GUI-subsystem executable.
// cmd and PowerShell do not wait for a GUI program, so its exit code never
// reaches %errorlevel% and its output arrives after the next prompt. Given
// the command without an extension, cmd prefers "velmora-updater.com" to
// "velmora-updater.exe": this small console program runs the executable of
// its own name beside it with the same arguments, passes its output through,
// waits for it and ends with its exit code.

#include <exception>
#include <string>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> arguments = platform::command_line_utf8(argc, argv);
    platform::ProcessSpec command;
    command.program = platform::executable_path().replace_extension(".exe");
    command.arguments.assign(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    return platform::run_relaying_output(command);
  } catch (const std::exception& e) {
    platform::write_output(platform::OutputStream::err, std::string(e.what()) + "\n");
    return 1;
  }
}
