#include "agent_task.h"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "platform/text_case.h"
#include "update_protocol/digest.h"
#include "update_protocol/errors.h"
#include "updater/agent/agent_state.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

// Counts copies, not retries. Each failed copy is followed by one AGENT_STOP_WAIT, so a
// destination that stays locked costs about six seconds before the error comes out.
constexpr int DEPLOY_ATTEMPTS = 6;
constexpr std::chrono::milliseconds AGENT_STOP_WAIT{1000};

// Covers element text, which is where the task definition puts its variable values. Quotes are
// left as they are, so the result does not fit inside an attribute value.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// UTF-8 (well-formed: literals and paths) to UTF-16 code units.
std::u16string utf16(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For D0 90 the lead gives 0x10, and the next byte makes it (0x10 << 6) | 0x10 =
    // 0x410. The bound on i + k keeps a sequence cut off at the end from reading past the text.
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    i += n;
    // Code points above 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600 after the subtraction,
    // which gives 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// The definition file lives in a private folder of its own in the temporary
// folder, so nobody can plant or swap it between writing and registration;
// the folder goes with it.
class TaskDefinitionFile {
 public:
  explicit TaskDefinitionFile(const std::string& bytes)
      : folder_(platform::make_temp_dir("velmora_task_")), path_(folder_ / "velmora-agent-task.xml") {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may fail to reach the disk only at this
    // point.
    out.close();
    if (!out) {
      // The destructor does not run for an object whose constructor throws, so the folder has to
      // be removed here.
      remove();
      throw std::runtime_error("Не удалось записать файл задачи: " + platform::utf8(path_));
    }
  }
  ~TaskDefinitionFile() { remove(); }
  // A copy would delete the folder while the other object still names a file in it.
  TaskDefinitionFile(const TaskDefinitionFile&) = delete;
  TaskDefinitionFile& operator=(const TaskDefinitionFile&) = delete;

  const fs::path& path() const { return path_; }

 private:
  // The file goes first, since fs::remove deletes a folder only when it is empty. Errors are
  // dropped because this also runs in the destructor.
  void remove() noexcept {
    std::error_code ec;
    fs::remove(path_, ec);
    fs::remove(folder_, ec);
  }

  // The order matters: path_ is initialized from folder_, and members are initialized in the order
  // of declaration.
  fs::path folder_, path_;
};

}  // namespace

namespace detail {

std::string task_definition(const std::string& user_id, const LaunchCommand& launch, const fs::path& working_dir) {
  std::string xml;
  xml += "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
  xml += "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";
  xml += "  <RegistrationInfo>\n";
  xml += "    <Description>Автоматическое обновление русского перевода DELTARUNE от Velmora</Description>\n";
  xml += "  </RegistrationInfo>\n";
  xml += "  <Triggers>\n";
  xml += "    <LogonTrigger>\n";
  xml += "      <Enabled>true</Enabled>\n";
  xml += "    </LogonTrigger>\n";
  xml += "  </Triggers>\n";
  xml += "  <Principals>\n";
  xml += "    <Principal id=\"Author\">\n";
  // The schema wants a non-empty UserId; without one the task runs as the
  // user who registers it, which is this user.
  if (!user_id.empty()) xml += "      <UserId>" + xml_escaped(user_id) + "</UserId>\n";
  xml += "      <LogonType>InteractiveToken</LogonType>\n";
  // The agent only watches and starts the window, which runs as the player
  // starts it: with the user's own rights. A raised run level would start a
  // file in a folder every program of the user can write with an
  // administrator's rights at each logon, without a prompt.
  xml += "      <RunLevel>LeastPrivilege</RunLevel>\n";
  xml += "    </Principal>\n";
  xml += "  </Principals>\n";
  xml += "  <Settings>\n";
  xml += "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n";
  xml += "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n";
  xml += "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n";
  xml += "    <AllowHardTerminate>true</AllowHardTerminate>\n";
  xml += "    <StartWhenAvailable>true</StartWhenAvailable>\n";
  xml += "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n";
  xml += "    <IdleSettings>\n";
  xml += "      <StopOnIdleEnd>false</StopOnIdleEnd>\n";
  xml += "      <RestartOnIdle>false</RestartOnIdle>\n";
  xml += "    </IdleSettings>\n";
  xml += "    <AllowStartOnDemand>true</AllowStartOnDemand>\n";
  xml += "    <Enabled>true</Enabled>\n";
  xml += "    <Hidden>true</Hidden>\n";
  xml += "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n";
  xml += "    <Priority>7</Priority>\n";
  xml += "    <RestartOnFailure>\n";
  xml += "      <Interval>PT5M</Interval>\n";
  xml += "      <Count>3</Count>\n";
  xml += "    </RestartOnFailure>\n";
  xml += "  </Settings>\n";
  xml += "  <Actions Context=\"Author\">\n";
  xml += "    <Exec>\n";
  xml += "      <Command>" + xml_escaped(platform::utf8(launch.command)) + "</Command>\n";
  xml += "      <Arguments>" + xml_escaped(launch.arguments) + "</Arguments>\n";
  xml += "      <WorkingDirectory>" + xml_escaped(platform::utf8(working_dir)) + "</WorkingDirectory>\n";
  xml += "    </Exec>\n";
  xml += "  </Actions>\n";
  xml += "</Task>\n";
  return xml;
}

// Line breaks are widened to CR LF before the conversion, then each code unit is written low byte
// first. "A" becomes 41 00 and a line break 0D 00 0A 00.
std::string task_definition_file_bytes(const std::string& definition) {
  std::string crlf;
  for (char c : definition) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string bytes = "\xFF\xFE";  // byte-order mark, little-endian
  for (char16_t unit : utf16(crlf)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

namespace {

platform::ProcessSpec system_command_spec(std::string_view name, const std::vector<std::string>& arguments) {
  platform::ProcessSpec command;
  command.program = platform::system_command(name);
  // Refused before any launch, so a missing system command shows up as an exception and not as an
  // exit code.
  if (command.program.empty()) throw std::runtime_error("Не найдена команда " + std::string(name));
  command.arguments = arguments;
  command.creation_flags = platform::no_window_flags();
  return command;
}

}  // namespace

int run_command(std::string_view name, const std::vector<std::string>& arguments) {
  return platform::run_and_wait(system_command_spec(name, arguments));
}

CommandRunner system_command_runner() {
  return [](std::string_view name, const std::vector<std::string>& arguments) {
    return platform::run_and_capture(system_command_spec(name, arguments));
  };
}

// Reads just the first field of each row, so the other columns, whose text may be localized, do
// not matter. The row "\Games\Foo","N/A","Ready" gives Foo: the quotes go, then the task folder up
// to the last backslash. Rows without a closed quoted name, and empty names, are skipped.
std::vector<std::string> listed_task_names(std::string_view csv) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < csv.size()) {
    std::size_t end = csv.find('\n', start);
    if (end == std::string_view::npos) end = csv.size();
    const std::string_view line = csv.substr(start, end - start);
    // When the last line has no line break, this moves past the end and stops the loop.
    start = end + 1;
    // A task row starts with its quoted name; a name holds no quote.
    if (line.size() < 2 || line.front() != '"') continue;
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string_view name = line.substr(1, close - 1);
    const std::size_t slash = name.rfind('\\');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

}  // namespace detail

fs::path agent_home(platform::Os os, const EnvLookup& env, const fs::path& home) {
  switch (os) {
    case platform::Os::windows: {
      const auto local = env("LOCALAPPDATA");
      const fs::path base = local && !local->empty() ? platform::path_from_utf8(*local) : home;
      return base / AGENT_HOME_NAME;
    }
    case platform::Os::macos: return home / "Library" / "Application Support" / AGENT_HOME_NAME;
    case platform::Os::other: break;
  }
  return home / ".local" / "share" / AGENT_HOME_NAME;
}

std::string agent_exe_name(platform::Os os) {
  return os == platform::Os::windows ? "velmora-agent.exe" : "velmora-agent";
}

// The first 8 hex digits, which are 4 of the 20 SHA-1 bytes, of the lower-cased path, so D:\Games
// and d:\games share one task. The path is hashed as given: a trailing separator yields a
// different digest. Changing this rule would make already registered tasks unfindable by name.
std::string folder_digest(const fs::path& game_dir) {
  const std::string text = platform::lower_case(platform::utf8(game_dir));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr)) {
    throw std::runtime_error("SHA-1 failed");
  }
  return update_protocol::to_hex(digest, size).substr(0, 8);
}

std::string agent_task_name(const fs::path& game_dir) {
  return std::string(AGENT_TASK_PREFIX) + folder_digest(game_dir);
}

LaunchCommand agent_launch_command(const fs::path& game_dir, const fs::path& home, platform::Os os) {
  // The folder is quoted by the command-line rules, so that it comes back as
  // one argument also when it ends in a backslash (a drive root such as D:\).
  return {fs::weakly_canonical(fs::absolute(home / agent_exe_name(os))),
          "--watch --install-dir " + platform::quote_argument(platform::utf8(game_dir), true)};
}

// Joins domain and user name, then trims backslashes at both ends, so a missing half leaves no
// stray separator: "PC" and "anna" give PC\anna, no domain gives anna. With both missing the
// result is empty, and task_definition then leaves out the UserId element.
std::string agent_user_id(const EnvLookup& env) {
  std::string id = env("USERDOMAIN").value_or("") + "\\" + env("USERNAME").value_or("");
  const std::size_t first = id.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  return id.substr(first, id.find_last_not_of('\\') - first + 1);
}

bool other_agent_tasks_remain(const fs::path& game_dir, platform::Os os, const CommandRunner& run) {
  if (os != platform::Os::windows) return false;
  const platform::CapturedRun query = run("schtasks", {"/Query", "/FO", "CSV", "/NH"});
  if (query.exit_code != 0) {
    throw std::runtime_error("список задач недоступен: команда schtasks /Query завершилась с кодом " +
                             std::to_string(query.exit_code));
  }
  // Task names are compared as Windows does, without regard to letter case.
  const std::string own = platform::lower_ascii(agent_task_name(game_dir));
  const std::string prefix = platform::lower_ascii(std::string(AGENT_TASK_PREFIX));
  for (const std::string& listed : detail::listed_task_names(query.output)) {
    const std::string name = platform::lower_ascii(listed);
    if (name.starts_with(prefix) && name != own) return true;
  }
  return false;
}

void kill_agent_process(platform::Os os) {
  if (os == platform::Os::windows) {
    detail::run_command("taskkill", {"/F", "/IM", agent_exe_name(os)});
  } else {
    detail::run_command("pkill", {"-x", agent_exe_name(os)});
  }
}

DeployedAgent deploy_agent_binary(const Host& host) {
  const fs::path source = fs::weakly_canonical(fs::absolute(host.executable()));
  const fs::path& home = host.home();
  DeployedAgent deployed;
  std::error_code ec;
  deployed.new_home = !fs::exists(home, ec);
  fs::create_directories(home);
  const fs::path destination = fs::weakly_canonical(fs::absolute(home / agent_exe_name(host.os)));
  if (destination == source || fs::equivalent(destination, source, ec)) return {};  // already running from there
  deployed.new_file = !fs::exists(fs::symlink_status(destination, ec));
  for (int attempt = 1;; ++attempt) {
    try {
      platform::copy_file_with_metadata(source, destination);
      deployed.file = destination;
      return deployed;
    } catch (const fs::filesystem_error&) {
      // Typically a running agent holds the file: stop them all and retry.
      host.agent.kill(host);
      host.clock.sleep(AGENT_STOP_WAIT);
      if (attempt == DEPLOY_ATTEMPTS) throw;
    }
  }
}

int remove_agent_task(const fs::path& game_dir, platform::Os os) {
  if (os != platform::Os::windows) return 1;
  const std::string name = agent_task_name(game_dir);
  detail::run_command("schtasks", {"/End", "/TN", name});
  return detail::run_command("schtasks", {"/Delete", "/TN", name, "/F"});
}

namespace {

// What a failed registration leaves of its deployment: a copy this run
// made where there was none goes, and so does an agent home it made that is
// empty then. A copy that replaced an agent stays: other game folders' tasks
// may start it.
void remove_new_agent_copy(const DeployedAgent& deployed) {
  std::error_code ec;
  if (!deployed.new_file || deployed.file.empty()) return;
  fs::remove(deployed.file, ec);
  if (deployed.new_home) fs::remove(deployed.file.parent_path(), ec);  // only when empty
}

}  // namespace

int install_agent_task(const fs::path& game_dir, const Host& host) {
  // Both must be known before anything is done.
  host.executable();
  host.home();
  if (host.os != platform::Os::windows) {
    updater::agent_log(game_dir, "Автоустановка службы поддерживается только на Windows", host.os);
    return 1;
  }
  updater::initialize_agent_state(game_dir, host);
  try {
    host.agent.remove_task(host, game_dir);
  } catch (...) {
    // Unlogged: what keeps schtasks from running (a command that cannot be
    // found or started) stops the registration below too, which passes it on.
  }
  host.agent.kill(host);
  host.clock.sleep(AGENT_STOP_WAIT);
  DeployedAgent deployed;
  try {
    deployed = deploy_agent_binary(host);
  } catch (...) {
    updater::agent_log(game_dir,
                       "Не удалось скопировать агента в " + platform::utf8(host.agent_home) + ": " +
                           update_protocol::describe(std::current_exception()),
                       host.os);
    return 1;
  }
  const LaunchCommand launch = agent_launch_command(game_dir, host.agent_home, host.os);
  const std::string definition =
      detail::task_definition(agent_user_id(platform::environment_variable), launch, game_dir);
  const std::string name = agent_task_name(game_dir);
  TaskDefinitionFile file(detail::task_definition_file_bytes(definition));
  const int created =
      detail::run_command("schtasks", {"/Create", "/TN", name, "/XML", platform::utf8(file.path()), "/F"});
  if (created != 0) {
    updater::agent_log(
        game_dir, "Не удалось создать задачу: команда schtasks /Create завершилась с кодом " + std::to_string(created),
        host.os);
    remove_new_agent_copy(deployed);
    return 1;
  }
  try {
    detail::run_command("schtasks", {"/Run", "/TN", name});  // the agent starts now, not at the next logon
  } catch (...) {
    // The task is there: the agent starts at the next logon.
    updater::agent_log(
        game_dir, "Не удалось запустить задачу «" + name + "»: " + update_protocol::describe(std::current_exception()),
        host.os);
  }
  updater::agent_log(game_dir, "Служба установлена как задача «" + name + "»", host.os);
  return 0;
}

}  // namespace updater
