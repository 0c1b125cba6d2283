/*
 * Fills a folder with copies of one recording program under several command names and puts that
 * folder first on PATH. Settings reach the copies through environment variables, each held by a
 * ScopedEnv in env_ until the destructor undoes them. In the other direction, calls() parses the
 * record file into one list of fields per line, and calls_of() filters that by command.
 */
#include "support/command_stand_ins.h"

#include <cstdlib>

#include "platform/system.h"
#include "platform/text.h"

namespace testing_support {

namespace fs = std::filesystem;

const std::vector<std::string>& stand_in_command_names() {
  static const std::vector<std::string> names = {"pgrep", "pkill", "schtasks", "taskkill", "tasklist"};
  return names;
}

CommandStandIns::CommandStandIns() : record_(dir_ / "calls.txt") {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path program = platform::path_from_utf8(VELMORA_RECORDING_COMMAND);
  for (const auto& name : stand_in_command_names()) {
    // The extension is carried over, so pgrep becomes pgrep.exe where the program is an .exe.
    fs::copy_file(program, bin / (name + program.extension().string()));
  }
  const bool windows = platform::current_os() == platform::Os::windows;
  const std::string old_path = platform::environment_variable("PATH").value_or("");
  set("PATH", platform::utf8(bin) + (windows ? ";" : ":") + old_path);
  set("VELMORA_RECORD_FILE", platform::utf8(record_));
  fs::create_directories(kept_files());
  set("VELMORA_RECORD_KEEP_DIR", platform::utf8(kept_files()));
  set("VELMORA_RECORD_EXIT", std::nullopt);
  set("VELMORA_RECORD_OUTPUT", std::nullopt);
  // Cleared so that values inherited from the surrounding environment do not affect this test.
  for (const auto& name : stand_in_command_names()) {
    set("VELMORA_RECORD_EXIT_" + name, std::nullopt);
    set("VELMORA_RECORD_OUTPUT_" + name, std::nullopt);
  }
}

CommandStandIns::~CommandStandIns() {
  // Latest first, so that a variable set twice gets its first old value back.
  while (!env_.empty()) env_.pop_back();
}

void CommandStandIns::set(const std::string& name, const std::optional<std::string>& value) {
  // Every call adds an entry, even for a name already set, so the older value stays stored beneath
  // the newer one.
  env_.push_back(std::make_unique<ScopedEnv>(name, value));
}

void CommandStandIns::set_exit(const std::string& command, int code) {
  set("VELMORA_RECORD_EXIT_" + command, std::to_string(code));
}

void CommandStandIns::set_output(const std::string& command, const std::string& text) {
  set("VELMORA_RECORD_OUTPUT_" + command, text);
}

// Splits lines at tabs: "pkill\t-f\tgame\n" becomes {"pkill", "-f", "game"}. A last line without a
// newline counts too, and a missing record file is left to read_file.
std::vector<std::vector<std::string>> CommandStandIns::calls() const {
  std::vector<std::vector<std::string>> calls;
  const std::string text = read_file(record_);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    std::size_t field = start;
    for (;;) {
      std::size_t tab = text.find('\t', field);
      // A tab beyond `end` belongs to a later line, so the rest of this line is its last field.
      if (tab == std::string::npos || tab > end) {
        fields.push_back(text.substr(field, end - field));
        break;
      }
      fields.push_back(text.substr(field, tab - field));
      field = tab + 1;
    }
    calls.push_back(std::move(fields));
    start = end + 1;
  }
  return calls;
}

std::vector<std::vector<std::string>> CommandStandIns::calls_of(const std::string& command) const {
  std::vector<std::vector<std::string>> found;
  for (auto& call : calls()) {
    // A call without arguments still adds an empty list, so the size of the result is the number
    // of calls.
    if (!call.empty() && call.front() == command) found.emplace_back(call.begin() + 1, call.end());
  }
  return found;
}

}  // namespace testing_support
