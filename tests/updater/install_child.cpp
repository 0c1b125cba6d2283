// A stand-in for the window's process in the test that kills it during the
// install: rebuilds every target with the patcher tool (the real build), then
// creates STARTED and runs the job's install stage (record, install,
// settings, baseline) with the real code.
//   install_child SETTINGS GAME_DIR PATCH_ROOT PATCHER_DIR OUTPUT_DIR VERSION STARTED

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/text.h"
#include "updater/patch/patcher.h"
#include "test_host.h"
#include "updater/window/update_job.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::command_line_utf8(argc, argv);  // UTF-8 on Windows too
  if (args.size() != 8) {
    std::fprintf(stderr, "usage: install_child SETTINGS GAME_DIR PATCH_ROOT PATCHER_DIR OUTPUT_DIR VERSION STARTED\n");
    return 2;
  }
  try {
    const updater::Host host = testing_support::test_host(platform::Os::windows, {}, platform::path_from_utf8(args[1]));
    const auto game = platform::path_from_utf8(args[2]);
    const auto release = platform::path_from_utf8(args[3]);
    const auto results = updater::build_patched_files(game, release, platform::path_from_utf8(args[4]),
                                                      platform::path_from_utf8(args[5]), {}, nullptr, host);
    std::ofstream(platform::path_from_utf8(args[7])) << "installing\n";
    updater::detail::install_and_record(game, args[6], results, release, false, host, nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "install_child: %s\n", e.what());
    return 1;
  }
  return 0;
}
