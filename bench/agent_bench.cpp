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
#include <string>
#include <vector>

#include "platform/system.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/game_process.h"
#include "updater/agent/translation_marker.h"
#include "updater/agent/watch.h"
#include "updater/entry/real_host.h"
#include "updater/patch/game_layout.h"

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
// Bytes that the whole process read (files and pipes): every thread,
// the hashing's reading threads included, and the process-list commands once
// they are reaped.
std::uint64_t read_counter() { return proc_field("/proc/self/io", "rchar"); }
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
    updater::Host host = updater::real_host();
    host.clock.sleep = [](std::chrono::milliseconds) {};
    host.agent.remove_self = [](const updater::Host&, const fs::path&) {};
    if (!fs::exists(updater::agent_state_path(game))) {
      const auto t = std::chrono::steady_clock::now();
      updater::initialize_agent_state(game, host);
      std::printf("baseline taken in %.1f s\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
    const std::vector<std::string> names = updater::game_process_names(host.platform_id());
    const bool running = updater::is_game_running(host.os, names);
    std::printf("%s: game %s, %d cycles\n", phase.c_str(), running ? "running" : "not running", cycles);

    // The first cycle after the start may read the chapter-select file whole.
    const auto read0 = read_counter();
    const auto t0 = std::chrono::steady_clock::now();
    updater::watch_once(game, host);
    const double first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    print(phase, "first_cycle_read_bytes", read_since(read0), "B");
    print(phase, "first_cycle_wall", first_ms, "ms");

    // Steady cycles with nothing changed. A few cycles to settle, then the
    // resident size the growth is taken from.
    for (int i = 0; i < 10; ++i) updater::watch_once(game, host);
    const std::uint64_t rss_start = rss_kib();
    const std::uint64_t marker_bytes0 = updater::detail::marker_reads().bytes;
    // Each real cycle is followed by the process list alone, the same
    // commands that the cycle asks first, so that what the cycle costs beyond
    // them is the difference. Interleaved, both meet the same process table;
    // each of the two spans holds one read of the counter, which cancels out.
    double cycle_read = 0, list_read = 0, cycle_cpu = 0, list_cpu = 0, wall = 0;
    std::vector<double> beyond_list;  // per cycle: what the cycle read beyond the process list
    beyond_list.reserve(static_cast<std::size_t>(cycles));
    for (int i = 0; i < cycles; ++i) {
      const Usage u0 = usage();
      const std::uint64_t r0 = read_counter();
      const auto t = std::chrono::steady_clock::now();
      updater::watch_once(game, host);
      wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
      const Usage u1 = usage();
      const std::uint64_t r1 = read_counter();
      (void)updater::is_game_running(host.os, names);
      const Usage u2 = usage();
      const std::uint64_t r2 = read_counter();
      cycle_read += static_cast<double>(r1 - r0);
      list_read += static_cast<double>(r2 - r1);
      beyond_list.push_back(static_cast<double>(r1 - r0) - static_cast<double>(r2 - r1));
      cycle_cpu += u1.self_ms - u0.self_ms + u1.children_ms - u0.children_ms;
      list_cpu += u2.self_ms - u1.self_ms + u2.children_ms - u1.children_ms;
    }
    // The size of one read of the counter, taken off the absolute figures.
    const std::uint64_t a = read_counter();
    const double counter_read = static_cast<double>(read_counter() - a);

    print(phase, "cpu_per_cycle_without_process_list", (cycle_cpu - list_cpu) / cycles, "ms");
    print(phase, "process_list_cpu_per_cycle", list_cpu / cycles, "ms");
    print(phase, "cycle_cpu_with_process_list", cycle_cpu / cycles, "ms");
    print(phase, "wall_per_cycle", wall / cycles, "ms");
    print(phase, "read_bytes_per_cycle", cycle_read / cycles - counter_read, "B");
    print(phase, "process_list_read_bytes_per_cycle", list_read / cycles - counter_read, "B");
    // Everything the cycle reads beyond the process list (state file,
    // settings file, game data: nothing is subtracted), per cycle. The median
    // cycle: pgrep reads every process's entry, so a process that came or
    // went between the two spans moves that cycle's difference alone.
    std::sort(beyond_list.begin(), beyond_list.end());
    const std::size_t mid = beyond_list.size() / 2;
    const double median_beyond =
        beyond_list.size() % 2 ? beyond_list[mid] : (beyond_list[mid - 1] + beyond_list[mid]) / 2;
    print(phase, "bytes_read_beyond_process_list_per_cycle", median_beyond, "B");
    print(phase, "bytes_read_beyond_process_list_per_cycle_mean", (cycle_read - list_read) / cycles, "B");
    print(phase, "marker_bytes_read_per_cycle",
          static_cast<double>(updater::detail::marker_reads().bytes - marker_bytes0) / cycles, "B");
    print(phase, "rss_growth_over_cycles", static_cast<double>(rss_kib()) - static_cast<double>(rss_start), "KiB");
    print(phase, "peak_rss", static_cast<double>(peak_rss_kib()), "KiB");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
