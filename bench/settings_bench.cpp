// Settings file benchmark: one write_ini_values call (read, parse, change
// one key, format, write through a temporary file, flush, rename) on a file
// of about 2 MB with 30,000 keys, the size at which a reader that looks keys
// up one by one over the whole section took seconds. Prints the median of
// ROUNDS calls, and the goal of 50 ms over it as a ratio (above 1: within).
//   settings_bench FOLDER [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/text.h"
#include "update_protocol/settings.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::command_line_utf8(argc, argv);
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: settings_bench FOLDER [ROUNDS]\n");
    return 2;
  }
  const int rounds = args.size() > 2 ? std::stoi(args[2]) : 21;
  const fs::path path = platform::path_from_utf8(args[1]) / "velmora_updater.ini";
  fs::create_directories(path.parent_path());
  {
    // Half the keys in the game's section, half in ours.
    std::ofstream out(path, std::ios::binary);
    const std::string padding(52, 'v');
    out << "[Game]\n";
    for (int i = 0; i < 15000; ++i) out << "game_key_" << i << " = " << padding << "\n";
    out << "[VELMORA]\n";
    for (int i = 0; i < 15000; ++i) out << "vel_key_" << i << " = " << padding << "\n";
    out << "vel_version = 1.0\n";
  }
  const update_protocol::SettingsFile settings{path};
  const auto size = fs::file_size(path);
  std::vector<double> ms;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    settings.write_ini_values({{"vel_version", std::to_string(round)}});
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("settings rewrite_%.1fMB_30000_keys %.2f ms (median of %d)\n", static_cast<double>(size) / 1e6, median,
              rounds);
  std::printf("ratio settings_rewrite_2mb_goal_50ms %.2f\n", 50.0 / median);
  return 0;
}
