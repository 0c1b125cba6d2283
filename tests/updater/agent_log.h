#pragma once
// The messages of a game folder's agent log, in order, without their
// "[YYYY-MM-DD HH:MM:SS] " time stamps and line ends.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "updater/agent/agent_state.h"

namespace agent_testing {

inline std::vector<std::string> log_messages(const std::filesystem::path& game) {
  constexpr std::size_t STAMP = 22;
  std::vector<std::string> out;
  const std::string text = testing_support::read_file(updater::agent_dir(game) / updater::AGENT_LOG_NAME);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line.size() > STAMP ? line.substr(STAMP) : line);
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

}  // namespace agent_testing
