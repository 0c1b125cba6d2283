// One of several processes that write the settings file at the same time:
// stores "writer_ID = ROUND" for ROUND = 0 .. ROUNDS-1 with the real writer
// (VELMORA_INI_PATH names the file) and ends with 1 at the first failure.
//   settings_writer_child ID ROUNDS

#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.h"
#include "update_protocol/settings.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::command_line_utf8(argc, argv);
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: settings_writer_child ID ROUNDS\n");
    return 2;
  }
  const int rounds = std::stoi(args[2]);
  for (int round = 0; round < rounds; ++round) {
    try {
      update_protocol::write_ini_values({{"writer_" + args[1], std::to_string(round)}});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "round %d: %s\n", round, e.what());
      return 1;
    }
  }
  return 0;
}
