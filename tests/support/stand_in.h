#pragma once
// Stand-ins for other programs (the game's launcher, the game, a tool): copies
// of one small real program, velmora-stand-in, that does what a script next
// to it says. The same on every system; no shell, so they run on Windows too.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// Puts a stand-in program at `path` (the name as given: "DELTARUNE.exe" on
// every system) and its script at `path` + ".stand-in". Each action is one
// line of tab-separated fields; relative file names are taken in the
// stand-in's working folder, and "\n" in a text is a line break:
//   "append\tFILE\tTEXT"        appends TEXT and a line break to FILE
//   "write\tFILE\tTEXT"         writes TEXT to FILE, replacing it
//   "cwd\tFILE"                 writes the working folder (UTF-8) and a line break to FILE
//   "args\tFILE"                writes its arguments to FILE, one per line
//   "if_lines_at_most\tFILE\tN" runs the next action only if FILE has at most N lines
//   "exit\tN"                   ends at once with exit code N (the default end is 0)
void install_stand_in(const std::filesystem::path& path, const std::vector<std::string>& actions);

// Joins the fields of one action with tabs.
std::string action(std::initializer_list<std::string> fields);

// The stand-in program itself.
std::filesystem::path stand_in_program();

}  // namespace testing_support
