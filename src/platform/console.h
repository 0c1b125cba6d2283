#pragma once
// Text for the user of a command line: the help, usage errors and the
// answers of the command-line modes. The executables are GUI-subsystem
// programs on Windows, which get no console of their own: started from cmd or
// PowerShell, they write into the console of the program that started them.

#include <string_view>

namespace platform {

enum class OutputStream { out, err };

// Writes UTF-8 text to standard output or standard error. On Windows: when
// the stream is a console, through WriteConsoleW, so that Cyrillic letters
// show whatever the console's code page; when it is a file or a pipe, as
// UTF-8 bytes; when the process has no such stream (a GUI program started
// from a console), into the console of the parent process if it has one
// (AttachConsole(ATTACH_PARENT_PROCESS)), else nowhere. Never fails: text
// that cannot be written is lost.
void write_output(OutputStream stream, std::string_view text) noexcept;

}  // namespace platform
