// A small program for the process tests: child <exit code> <report file> [arguments...]
// writes its working folder and every argument, one per line, to the report
// file ("-": standard output) and exits with the given code.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/system.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  auto args = platform::command_line_utf8(argc, argv);
  if (args.size() < 3) return 100;
  std::ofstream file;
  if (args[2] != "-") file.open(platform::path_from_utf8(args[2]), std::ios::binary);
  std::ostream& report = args[2] == "-" ? std::cout : file;
  report << platform::utf8(std::filesystem::current_path()) << "\n";
  for (size_t i = 3; i < args.size(); ++i) report << args[i] << "\n";
  return std::atoi(args[1].c_str());
}
