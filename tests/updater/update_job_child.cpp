// A stand-in for the window's process in tests that kill it: runs one update
// job (the real one) with the versions of the settings file and prints the
// kind of every event it posted, one per line.
//   update_job_child VERSIONS_URL BASE_URL GAME_DIR

#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/text.h"
#include "update_protocol/settings.h"
#include "updater/window/update_job.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::command_line_utf8(argc, argv);  // UTF-8 on Windows too
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: update_job_child VERSIONS_URL BASE_URL GAME_DIR\n");
    return 2;
  }
  updater::JobContext ctx;
  ctx.args.versions_url = args[1];
  ctx.args.base_url = args[2];
  ctx.game_dir = platform::path_from_utf8(args[3]);
  ctx.local_version = update_protocol::current_version();
  ctx.latest_version = update_protocol::latest_cached_version();
  updater::update_worker(ctx);
  while (auto event = ctx.events.try_take()) {
    std::printf("%s\n", event->kind.c_str());
  }
  return 0;
}
