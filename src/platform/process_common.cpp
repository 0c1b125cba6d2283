#include "process.h"

#include <atomic>

#include "platform/text.h"

namespace platform {

namespace {
std::atomic<bool> system_commands_from_path{false};
}  // namespace

void take_system_commands_from_path(bool on) noexcept { system_commands_from_path = on; }

std::filesystem::path system_command(std::string_view name) {
  return detail::system_command(name, system_folder(), system_commands_from_path);
}

namespace detail {

SystemError start_error(std::error_code code, const std::filesystem::path& program) {
  return SystemError(code, "не удалось запустить " + utf8(program) + ": " + system_message(code.value(), program));
}

std::filesystem::path system_command(std::string_view name, const std::filesystem::path& system_folder,
                                     bool from_path) {
  if (from_path || system_folder.empty()) return find_on_path(name);
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return {};
  return system_folder / (std::string(name) + ".exe");
}

}  // namespace detail

std::string quote_argument(std::string_view argument, bool always) {
  if (!always && !argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  // Backslashes are literal except in a run that ends at a quote: there each
  // one must be doubled, and the quote itself escaped, or the run would eat it.
  std::string line = "\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == '\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      line.append(backslashes * 2, '\\');
      break;
    }
    if (argument[i] == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    line += argument[i];
  }
  line += '"';
  return line;
}

}  // namespace platform
