// A stand-in for a system command (pkill, taskkill, schtasks, ...), copied
// under that command's name into a folder put first on PATH. Each call appends
// one line to the file named by VELMORA_RECORD_FILE: its own name (without
// ".exe") and every argument, tab-separated, UTF-8. It writes
// VELMORA_RECORD_OUTPUT_<name> (else VELMORA_RECORD_OUTPUT) to standard output
// and exits with VELMORA_RECORD_EXIT_<name> (else VELMORA_RECORD_EXIT, else 0).
// With VELMORA_RECORD_KEEP_DIR set, every argument that names an existing file
// is copied into that folder, so a test can read files that live only for
// the duration of the call.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "platform/system.h"
#include "platform/text.h"

namespace {

std::optional<std::string> setting(const std::string& name, const std::string& command) {
  if (auto own = platform::environment_variable(name + "_" + command)) return own;
  return platform::environment_variable(name);
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = platform::command_line_utf8(argc, argv);
  if (args.empty()) return 100;
  const std::string command = platform::utf8(platform::path_from_utf8(args[0]).stem());
  if (auto record = platform::environment_variable("VELMORA_RECORD_FILE")) {
    std::ofstream out(platform::path_from_utf8(*record), std::ios::binary | std::ios::app);
    out << command;
    for (std::size_t i = 1; i < args.size(); ++i) out << '\t' << args[i];
    out << '\n';
  }
  if (auto keep = platform::environment_variable("VELMORA_RECORD_KEEP_DIR")) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::filesystem::path file = platform::path_from_utf8(args[i]);
      std::error_code ec;
      if (!std::filesystem::is_regular_file(file, ec)) continue;
      std::filesystem::copy_file(file, platform::path_from_utf8(*keep) / file.filename(),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
  }
  if (auto output = setting("VELMORA_RECORD_OUTPUT", command)) {
    std::fwrite(output->data(), 1, output->size(), stdout);
    std::fflush(stdout);
  }
  const auto code = setting("VELMORA_RECORD_EXIT", command);
  return code ? std::atoi(code->c_str()) : 0;
}
