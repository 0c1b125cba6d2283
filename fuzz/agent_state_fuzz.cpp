// The agent state reader and the change test on any state file: the change
// test either answers or fails with a file-system error, never with anything
// else; when it re-bases the state, the file that it writes is strict JSON of
// the state's own shape, and a second test on it finds nothing and leaves it
// as it is.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/agent/agent_state.h"
#include "updater/entry/real_host.h"
#include "updater/patch/game_layout.h"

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

// The running system's host with a settings file of the harness's own beside
// the game folder, so that no run reads or takes the player's.
const updater::Host& host() {
  static const updater::Host h = [] {
    updater::Host h = updater::real_host();
    h.settings.path = game().parent_path() / "velmora_updater.ini";
    return h;
  }();
  return h;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void fail(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "%s\n--- state file ---\n%s\n", what.c_str(), text.c_str());
  std::abort();
}

bool is_hex_digest(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The rewritten file, read as raw text: strict JSON, an object of exactly
// "version", "targets" and "target_stats" in that order, one digest and one
// size with time per existing target, in table order.
void check_rewritten(const std::string& text) {
  nlohmann::ordered_json state;
  try {
    state = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    fail(std::string("the rewritten state is not JSON: ") + e.what(), text);
  }
  std::vector<std::string> keys, names, hash_keys, stat_keys;
  if (!state.is_object()) fail("the rewritten state is not an object", text);
  for (const auto& item : state.items()) keys.push_back(item.key());
  if (keys != std::vector<std::string>{"version", "targets", "target_stats"}) fail("wrong members", text);
  if (!state["version"].is_string()) fail("the version is not a string", text);
  if (!state["targets"].is_object() || !state["target_stats"].is_object()) fail("targets are not objects", text);
  for (const auto& [name, path] : updater::existing_targets(game(), "win")) names.push_back(name);
  for (const auto& item : state["targets"].items()) {
    hash_keys.push_back(item.key());
    if (!is_hex_digest(item.value())) fail("a target's digest is not 64 hexadecimal digits", text);
  }
  for (const auto& item : state["target_stats"].items()) {
    stat_keys.push_back(item.key());
    const auto& stat = item.value();
    std::vector<std::string> members;
    if (stat.is_object()) {
      for (const auto& m : stat.items()) members.push_back(m.key());
    }
    if (members != std::vector<std::string>{"size", "mtime_ns"} || !stat["size"].is_number_unsigned() ||
        !stat["mtime_ns"].is_number_integer()) {
      fail("a target's stats are not a size and a time", text);
    }
  }
  if (hash_keys != names || stat_keys != names) fail("the targets are not the existing ones in table order", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path state = updater::agent_state_path(game());
  fs::create_directories(state.parent_path());
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(state, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  try {
    updater::changed_agent_targets(game(), host());
  } catch (const fs::filesystem_error&) {
    // A file-system failure is the one failure the change test passes on.
    return 0;
  }
  const std::string rewritten = read_all(state);
  if (rewritten == input) return 0;
  check_rewritten(rewritten);
  // A fresh baseline holds: the next test finds nothing and writes nothing.
  const updater::AgentChanges again = updater::changed_agent_targets(game(), host());
  if (!again.changed.empty() || again.version_changed) fail("the fresh baseline does not hold", rewritten);
  if (read_all(state) != rewritten) fail("the fresh baseline was written again", rewritten);
  return 0;
}
