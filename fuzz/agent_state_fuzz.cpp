// The agent state reader and the change test on any state file: reading
// never fails, and the change test either answers or fails with a
// file-system error, never with anything else.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "updater/agent/agent_state.h"
#include "updater/patch/targets.h"

namespace fs = std::filesystem;

namespace {

// A game folder with two of its patch targets, made once.
const fs::path& game() {
  static const fs::path dir = [] {
    std::random_device random;
    fs::path p = fs::temp_directory_path() / ("velmora-fuzz-agent-" + std::to_string(random())) / "game";
    const auto targets = updater::platform_targets(p, "win").targets;
    for (std::size_t i = 0; i < 2 && i < targets.size(); ++i) {
      fs::create_directories(targets[i].target.parent_path());
      std::ofstream(targets[i].target, std::ios::binary) << "data of " << targets[i].name;
    }
    return p;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path state = updater::agent_state_path(game());
  fs::create_directories(state.parent_path());
  {
    std::ofstream out(state, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const nlohmann::ordered_json parsed = updater::read_agent_state(game());
  if (!parsed.is_object()) {
    std::fprintf(stderr, "read_agent_state gave a %s, not an object\n", parsed.type_name());
    std::abort();
  }
  try {
    updater::changed_agent_targets(game());
  } catch (const fs::filesystem_error&) {
    // A file-system failure is the one failure the change test passes on.
  }
  // A rewrite (when the test re-based the state) is itself a valid state.
  if (!updater::read_agent_state(game()).is_object()) std::abort();
  return 0;
}
