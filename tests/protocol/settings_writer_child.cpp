// One of several processes that write the settings file at the same time:
// stores "writer_ID = ROUND" in the file at PATH for ROUND = 0 .. ROUNDS-1
// with the real writer and ends with 1 at the first failure.
//   settings_writer_child PATH ID ROUNDS

#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/text.h"
#include "update_protocol/settings.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::command_line_utf8(argc, argv);
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: settings_writer_child PATH ID ROUNDS\n");
    return 2;
  }
  const update_protocol::SettingsFile settings{platform::path_from_utf8(args[1])};
  const int rounds = std::stoi(args[3]);
  for (int round = 0; round < rounds; ++round) {
    try {
      settings.write_ini_values({{"writer_" + args[2], std::to_string(round)}});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "round %d: %s\n", round, e.what());
      return 1;
    }
  }
  return 0;
}
