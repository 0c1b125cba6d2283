// A writer of the game folder in a process of its own, for tests that run two
// writers at once or kill one: the real update job (in recovery with
// "recover"), or the real uninstall without the agent task. With PAUSE_STEP it
// stops when that step begins: it creates SYNC_DIR/paused, then waits until
// SYNC_DIR/go exists. A second writer gives up after half a second. SETTINGS
// is the settings file.
//   writer_child update|recover SETTINGS VERSIONS_URL BASE_URL GAME_DIR [PAUSE_STEP SYNC_DIR]
//   writer_child uninstall SETTINGS GAME_DIR [PAUSE_STEP SYNC_DIR]
// The job prints the kind of every event it posted, one per line, and an
// error's text after it; the uninstall prints its lines, or "busy: " and the
// message when another writer holds the game folder.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "platform/text.h"
#include "updater/patch/game_lock.h"
#include "updater/uninstall/uninstall.h"
#include "updater/window/update_job.h"

#include "test_host.h"

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds SECOND_WRITER_WAIT{500};

// The step hook: pauses at `pause_step` until the test lets it go on.
std::function<void(std::string_view)> pause_at(const std::string& pause_step, const fs::path& sync) {
  if (pause_step.empty()) return {};
  return [pause_step, sync](std::string_view step) {
    if (step != pause_step) return;
    std::ofstream(sync / "paused") << step << "\n";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(sync / "go") && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
}

int usage() {
  std::fprintf(stderr,
               "usage: writer_child update|recover SETTINGS VERSIONS_URL BASE_URL GAME_DIR [PAUSE_STEP SYNC_DIR]\n"
               "       writer_child uninstall SETTINGS GAME_DIR [PAUSE_STEP SYNC_DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::command_line_utf8(argc, argv);  // UTF-8 on Windows too
  if (args.size() < 2) return usage();
  const std::string& mode = args[1];
  const std::size_t fixed = mode == "uninstall" ? 4 : 6;
  if (args.size() != fixed && args.size() != fixed + 2) return usage();
  const std::string pause_step = args.size() == fixed + 2 ? args[fixed] : "";
  const fs::path sync = args.size() == fixed + 2 ? platform::path_from_utf8(args[fixed + 1]) : fs::path();
  const fs::path settings = platform::path_from_utf8(args[2]);

  if (mode == "uninstall") {
    updater::Host host = testing_support::test_host(
        platform::current_os(), sync.empty() ? fs::temp_directory_path() / "velmora-writer-child-home" : sync / "home",
        settings);
    host.agent.remove_task = [](const updater::Host&, const fs::path&) { return 0; };
    host.agent.kill = [](const updater::Host&) {};
    host.agent.other_tasks_remain = [](const updater::Host&, const fs::path&) { return false; };
    updater::UninstallOptions options;
    options.lock_wait = SECOND_WRITER_WAIT;
    options.step_started = pause_at(pause_step, sync);
    try {
      for (const std::string& line : updater::do_uninstall(platform::path_from_utf8(args[3]), false, host, options)) {
        std::printf("%s\n", line.c_str());
      }
    } catch (const updater::GameFolderBusyError& busy) {
      std::printf("busy: %s\n", busy.what());
      return 3;
    }
    return 0;
  }
  if (mode != "update" && mode != "recover") return usage();
  updater::JobContext ctx;
  ctx.host = testing_support::with_test_program(testing_support::test_host(platform::current_os(), {}, settings));
  ctx.urls.versions_url = args[3];
  ctx.urls.base_url = args[4];
  ctx.game_dir = platform::path_from_utf8(args[5]);
  updater::load_versions(ctx);
  ctx.force_patch = mode == "recover";
  ctx.game_lock_wait = SECOND_WRITER_WAIT;
  ctx.step_started = pause_at(pause_step, sync);
  updater::update_worker(ctx);
  while (auto event = ctx.events.try_take()) {
    if (event->kind == "progress") continue;
    std::printf("%s\n", event->kind.c_str());
    if (!event->details.empty()) std::printf("%s\n", event->details.c_str());
  }
  return 0;
}
