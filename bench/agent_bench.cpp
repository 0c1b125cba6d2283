// The resident watch agent at rest: cycles of the real watch_once on a game
// folder of real size, with the process list asked through the system's
// pgrep (the caller makes a process named like the game for the "running"
// phase). Prints one figure per line: "agent <name> <value> <unit>".
//   agent_bench <game folder> <phase name> [cycles]
// Linux only: memory and read counters come from /proc/self.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/system.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/game_process.h"
#include "updater/agent/translation_marker.h"
#include "updater/agent/watch.h"
#include "updater/patch/targets.h"
#include "updater/wrapper/launcher_swap.h"

namespace fs = std::filesystem;

namespace {

struct Usage {
  double self_ms = 0;      // user + system CPU of this process
  double children_ms = 0;  // user + system CPU of waited-for children
};

double ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

Usage usage() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return {ms(self.ru_utime) + ms(self.ru_stime), ms(children.ru_utime) + ms(children.ru_stime)};
}

// A "name: value" field of a /proc status file.
std::uint64_t proc_field(const char* file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return 0;
}
// Bytes that this process itself read (files and pipes). The per-thread file
// leaves out the reads of the process-list commands, which /proc/self/io adds
// in once they are reaped.
std::uint64_t read_counter() { return proc_field("/proc/thread-self/io", "rchar"); }
// Bytes read since `start` (a read_counter() value). Reading the counter is a
// read too: the one that produced `start` is taken off, its size measured now
// (the file grows as its numbers gain digits).
double read_since(std::uint64_t start) {
  const std::uint64_t a = read_counter();
  const std::uint64_t b = read_counter();
  return static_cast<double>(a - start) - static_cast<double>(b - a);
}
std::uint64_t rss_kib() { return proc_field("/proc/self/status", "VmRSS"); }
std::uint64_t peak_rss_kib() { return proc_field("/proc/self/status", "VmHWM"); }

void print(const std::string& phase, const char* name, double value, const char* unit) {
  std::printf("agent %s_%s %.4g %s\n", phase.c_str(), name, value, unit);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: agent_bench <game folder> <phase name> [cycles]\n");
    return 2;
  }
  const fs::path game = fs::absolute(argv[1]);
  const std::string phase = argv[2];
  const int cycles = argc > 3 ? std::max(10, std::atoi(argv[3])) : 1000;
  try {
    if (!fs::exists(updater::agent_state_path(game))) {
      const auto t = std::chrono::steady_clock::now();
      updater::initialize_agent_state(game);
      std::printf("baseline taken in %.1f s\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
    updater::detail::WatchHost host = updater::detail::WatchHost::current();
    host.sleep = [](std::chrono::milliseconds) {};
    host.remove_self = [](const fs::path&) {};
    const bool running = updater::is_game_running();
    std::printf("%s: game %s, %d cycles\n", phase.c_str(), running ? "running" : "not running", cycles);

    // The first cycle after the start may read the chapter-select file whole.
    auto read0 = read_counter();
    auto t0 = std::chrono::steady_clock::now();
    updater::detail::watch_once(game, host);
    const double first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    print(phase, "first_cycle_read_bytes", read_since(read0), "B");
    print(phase, "first_cycle_wall", first_ms, "ms");

    // The process-list commands alone, to take them apart from the rest.
    const int probes = std::min(cycles, 100);
    Usage p0 = usage();
    read0 = read_counter();
    for (int i = 0; i < probes; ++i) updater::is_game_running();
    Usage p1 = usage();
    const double list_self = (p1.self_ms - p0.self_ms) / probes;
    const double list_children = (p1.children_ms - p0.children_ms) / probes;
    const double list_read = read_since(read0) / probes;

    // Steady cycles with nothing changed.
    // A few cycles to settle, then the resident size the growth is taken from
    // (measured outside the read window: reading /proc is a read too).
    for (int i = 0; i < 10; ++i) updater::detail::watch_once(game, host);
    const std::uint64_t rss_start = rss_kib();
    const std::uint64_t marker_bytes0 = updater::detail::marker_reads().bytes;
    // Read once per cycle while the game runs: the state file and the
    // settings file (the installed version); neither is game data.
    const auto size_of = [](const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; };
    const std::uint64_t small_files =
        size_of(updater::agent_state_path(game)) + size_of(update_protocol::updater_ini_path());
    Usage c0 = usage();
    read0 = read_counter();
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < cycles; ++i) updater::detail::watch_once(game, host);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    Usage c1 = usage();
    const double cycle_read = read_since(read0) / cycles;
    const double cycle_cpu = (c1.self_ms - c0.self_ms + c1.children_ms - c0.children_ms) / cycles;

    // What a cycle runs after the process list, alone: the window probe and,
    // while the game runs, the marker, launcher and file tests.
    Usage f0 = usage();
    for (int i = 0; i < cycles; ++i) {
      (void)updater::updater_ui_running();
      if (running) {
        (void)updater::root_is_translated(game);
        (void)updater::launcher_matches_agent(game);
        (void)updater::changed_agent_targets(game);
      }
    }
    Usage f1 = usage();
    const double tests_cpu = (f1.self_ms - f0.self_ms) / cycles;

    print(phase, "cpu_per_cycle_without_process_list", tests_cpu, "ms");
    print(phase, "process_list_cpu_per_cycle", list_self + list_children, "ms");
    print(phase, "cycle_cpu_with_process_list", cycle_cpu, "ms");
    print(phase, "wall_per_cycle", wall / cycles, "ms");
    print(phase, "read_bytes_per_cycle", cycle_read, "B");
    // What is left after the process list's output and the two small files
    // is game data (give or take the few bytes of reading the counter).
    const double data = cycle_read - list_read - (running ? static_cast<double>(small_files) : 0.0);
    print(phase, "data_file_bytes_read_per_cycle", std::max(0.0, data), "B");
    print(phase, "marker_bytes_read_per_cycle",
          static_cast<double>(updater::detail::marker_reads().bytes - marker_bytes0) / cycles, "B");
    print(phase, "rss_growth_over_cycles",
          static_cast<double>(rss_kib()) - static_cast<double>(rss_start), "KiB");
    print(phase, "peak_rss", static_cast<double>(peak_rss_kib()), "KiB");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
