// A stand-in for any process of the system that rewrites shared files, for a
// test that kills it at random moments. Rounds go on from the number that the
// settings file records. Each round rewrites, with the real code: the
// settings file (the round number as the installed version), the
// agent state (the round number as its version), and then installs a rebuilt
// data file: a copy of the current one to the backup, then the install's copy
// of the rebuilt one over it. The rebuilt file alternates between two.
//   rewrite_child SETTINGS GAME_DIR OUTPUT_A OUTPUT_B [ROUNDS]   (no ROUNDS: until killed)

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"
#include "test_host.h"
#include "updater/agent/agent_state.h"
#include "updater/patch/install.h"
#include "updater/patch/game_layout.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::command_line_utf8(argc, argv);  // UTF-8 on Windows too
  if (args.size() != 5 && args.size() != 6) {
    std::fprintf(stderr, "usage: rewrite_child SETTINGS GAME_DIR OUTPUT_A OUTPUT_B [ROUNDS]\n");
    return 2;
  }
  const updater::Host host = testing_support::test_host(platform::Os::windows, {}, platform::path_from_utf8(args[1]));
  const auto game = platform::path_from_utf8(args[2]);
  const auto outputs = {platform::path_from_utf8(args[3]), platform::path_from_utf8(args[4])};
  const long rounds = args.size() == 6 ? std::stol(args[5]) : -1;
  const updater::PatchTarget target = updater::platform_targets(game, "win").targets.front();
  const updater::TargetHashes hashes = {{target.name, std::string(64, 'a')}};
  const std::string padding(256 * 1024, 'p');
  const long first = std::stol(host.settings.current_version()) + 1;
  for (long round = first; rounds < 0 || round < first + rounds; ++round) {
    host.settings.write_ini_values({{"vel_version", std::to_string(round)}, {"padding", padding}});
    updater::write_agent_state(game, std::to_string(round), hashes, host.os);
    const auto& output = *(outputs.begin() + round % 2);
    // The backup copy and the install copy, as an install makes them (the
    // install itself never backs up a file that the baseline names).
    platform::copy_file_with_metadata(target.target, target.backup);
    updater::install_patched_files({{output, target.target, target.backup, false}}, game / "no-release", game, nullptr,
                                   host);
  }
  return 0;
}
