// Agent deployment: names, the task definition byte for byte, and install and
// removal with stand-ins for taskkill, pkill and schtasks on PATH (the real
// commands are never run, no process of the machine is stopped). The Windows
// branch runs here too: the platform is a value.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent_log.h"
#include "test_host.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/command_stand_ins.h"
#include "support/host_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/agent_task.h"
#include "updater/patch/game_layout.h"

namespace fs = std::filesystem;
using namespace updater;
using platform::Os;
using testing_support::CommandStandIns;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
using Calls = std::vector<std::vector<std::string>>;
using agent_testing::log_messages;

namespace {

fs::path u8path(const std::string& s) { return platform::path_from_utf8(s); }

EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

TEST(FolderDigest, OneDigestWhateverTheLetterCase) {
  struct Row {
    const char* name;
    std::string folder;
  };
  const Row same[] = {
      {"as typed", "C:\\Игры\\DELTARUNE"},
      {"all lower", "c:\\игры\\deltarune"},
      {"all upper", "C:\\ИГРЫ\\DELTARUNE"},
  };
  for (const Row& row : same) {
    SCOPED_TRACE(row.name);
    // SHA-1 of the UTF-8 bytes of "c:\игры\deltarune".
    EXPECT_EQ(folder_digest(u8path(row.folder)), "a7b095c7");
    EXPECT_EQ(agent_task_name(u8path(row.folder)), "Velmora Update Agent a7b095c7");
  }
  EXPECT_NE(folder_digest(u8path("C:\\Игры\\DELTARUNE2")), "a7b095c7");
  EXPECT_EQ(folder_digest(u8path("C:\\Games\\DELTARUNE")).size(), 8u);
}

TEST(AgentHome, PerPlatformFolderAndExecutableName) {
  struct Row {
    const char* name;
    Os os;
    std::map<std::string, std::string> env;
    fs::path home;
  };
  const fs::path user = u8path("/home/игрок");
  const Row rows[] = {
      {"Windows: LOCALAPPDATA", Os::windows, {{"LOCALAPPDATA", "/local/app"}}, fs::path("/local/app") / "Velmora"},
      {"Windows: empty LOCALAPPDATA", Os::windows, {{"LOCALAPPDATA", ""}}, user / "Velmora"},
      {"Windows: no LOCALAPPDATA", Os::windows, {}, user / "Velmora"},
      {"macOS", Os::macos, {{"LOCALAPPDATA", "/ignored"}}, user / "Library" / "Application Support" / "Velmora"},
      {"other", Os::other, {{"LOCALAPPDATA", "/ignored"}}, user / ".local" / "share" / "Velmora"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(agent_home(row.os, env_of(row.env), user), row.home);
  }
  EXPECT_EQ(agent_exe_name(Os::windows), "velmora-agent.exe");
  EXPECT_EQ(agent_exe_name(Os::macos), "velmora-agent");
  EXPECT_EQ(agent_exe_name(Os::other), "velmora-agent");
}

TEST(AgentUserId, DomainBackslashUserWithoutOuterBackslashes) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string id;
  };
  const Row rows[] = {
      {"both", {{"USERDOMAIN", "PC1"}, {"USERNAME", "player"}}, "PC1\\player"},
      {"user only", {{"USERNAME", "player"}}, "player"},
      {"domain only", {{"USERDOMAIN", "PC1"}}, "PC1"},
      {"neither", {}, ""},
      {"Cyrillic", {{"USERDOMAIN", "ДОМ"}, {"USERNAME", "игрок"}}, "ДОМ\\игрок"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(agent_user_id(env_of(row.env)), row.id);
  }
}

TEST(AgentLaunchCommand, AgentExecutableAndQuotedFolder) {
  TempDir dir;
  const fs::path home = dir / "Velmora";
  struct Row {
    const char* name;
    std::string folder, arguments;
  };
  const Row rows[] = {
      {"plain", "C:\\Games\\DELTARUNE", "--watch --install-dir \"C:\\Games\\DELTARUNE\""},
      {"blank and Cyrillic", "C:\\Мои игры\\DELTARUNE", "--watch --install-dir \"C:\\Мои игры\\DELTARUNE\""},
      {"ampersand", "C:\\Tom & Jerry", "--watch --install-dir \"C:\\Tom & Jerry\""},
      // The plain form "D:\" would make the closing quote a literal one.
      {"drive root", "D:\\", "--watch --install-dir \"D:\\\\\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LaunchCommand launch = agent_launch_command(u8path(row.folder), home, Os::windows);
    EXPECT_EQ(launch.command, fs::weakly_canonical(home / "velmora-agent.exe"));
    EXPECT_EQ(launch.arguments, row.arguments);
  }
  EXPECT_EQ(agent_launch_command(u8path("/games/d"), home, Os::other).command,
            fs::weakly_canonical(home / "velmora-agent"));
}

TEST(TaskDefinition, ByteForByteTheStoredFile) {
  // A known folder with an ampersand (and the other two escaped characters),
  // a known user and agent path: UTF-16 LE with BOM, CR LF, two-blank indent.
  const fs::path game = u8path("D:\\Игры\\Tom & Jerry <3>\\DELTARUNE");
  LaunchCommand launch;
  launch.command = u8path("C:\\Users\\player\\AppData\\Local\\Velmora\\velmora-agent.exe");
  launch.arguments = agent_launch_command(game, "/unused", Os::windows).arguments;
  const std::string bytes = detail::task_definition_file_bytes(detail::task_definition("PC1\\player", launch, game));
  EXPECT_EQ(bytes, read_file(fs::path(VELMORA_TEST_DATA) / "agent_task_definition.xml"));
}

namespace {

// `text` as UTF-16 LE bytes, the task definition file's encoding.
std::string utf16le(const std::u16string& text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// A path as XML text. Of the characters that XML escapes, only "&" can be in
// a path (the Windows stage's profile folder has one).
std::u16string xml_text(const fs::path& path) {
  std::u16string text = path.u16string();
  for (std::size_t at = text.find(u'&'); at != std::u16string::npos; at = text.find(u'&', at + 1)) {
    text.replace(at, 1, u"&amp;");
  }
  return text;
}

}  // namespace

// Install and removal on a game folder, with the stand-ins on PATH and the
// Windows branch chosen. The running executable is a file of the test.
class AgentTask : public ::testing::Test {
 protected:
  AgentTask() : game_(dir_ / u8path("Игры/Tom & Jerry")), domain_("USERDOMAIN", "PC1"), user_("USERNAME", "player") {
    fs::create_directories(game_);
    write_file(dir_ / "self" / "velmora-updater.exe", "the updater's own bytes");
    env_.self = dir_ / "self" / "velmora-updater.exe";
    env_.clock.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d.count()); };
  }

  std::string task_name() const { return agent_task_name(game_); }
  fs::path agent_exe() const { return env_.agent_home / "velmora-agent.exe"; }
  Calls taskkills() const { return commands_.calls_of("taskkill"); }

  TempDir dir_;
  const fs::path game_;
  ScopedEnv domain_, user_;
  CommandStandIns commands_;
  Host env_ = testing_support::test_host(Os::windows, dir_ / "LocalAppData" / "Velmora",
                                         dir_ / "settings" / "velmora_updater.ini");
  std::vector<long long> sleeps_;
};

TEST_F(AgentTask, InstallRunsEveryStepInOrderAndLogsTheTask) {
  // One patch target, so the first baseline is taken.
  write_file(game_ / "data.win", "translated");
  EXPECT_EQ(install_agent_task(game_, env_), 0);

  const std::string name = task_name();
  const Calls calls = commands_.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"schtasks", "/End", "/TN", name}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"schtasks", "/Delete", "/TN", name, "/F"}));
  EXPECT_EQ(calls[2], (std::vector<std::string>{"taskkill", "/F", "/IM", "velmora-agent.exe"}));
  ASSERT_EQ(calls[3].size(), 7u);
  EXPECT_EQ(calls[3][1], "/Create");
  EXPECT_EQ(calls[3][2], "/TN");
  EXPECT_EQ(calls[3][3], name);
  EXPECT_EQ(calls[3][4], "/XML");
  EXPECT_EQ(calls[3][6], "/F");
  EXPECT_EQ(calls[4], (std::vector<std::string>{"schtasks", "/Run", "/TN", name}));

  // The definition file: ".xml", in the temporary folder, gone afterwards,
  // and while it lived exactly the definition of this folder and user.
  const fs::path xml = u8path(calls[3][5]);
  EXPECT_EQ(xml.parent_path().parent_path() / "", fs::temp_directory_path() / "");  // Windows ends it with a separator
  EXPECT_EQ(xml.extension(), ".xml");
  EXPECT_FALSE(fs::exists(xml));
  EXPECT_FALSE(fs::exists(xml.parent_path()));
  const std::string stored = read_file(commands_.kept_files() / xml.filename());
  EXPECT_EQ(stored.substr(0, 2), "\xFF\xFE");
  const std::u16string game = xml_text(game_);
  for (const std::u16string& element : {std::u16string(u"<UserId>PC1\\player</UserId>"),
                                        u"<Command>" + xml_text(fs::weakly_canonical(agent_exe())) + u"</Command>",
                                        u"<Arguments>--watch --install-dir \"" + game + u"\"</Arguments>",
                                        u"<WorkingDirectory>" + game + u"</WorkingDirectory>"}) {
    EXPECT_NE(stored.find(utf16le(element)), std::string::npos) << platform::utf8(fs::path(element));
  }

  EXPECT_EQ(read_file(agent_exe()), "the updater's own bytes");
  EXPECT_EQ(sleeps_, std::vector<long long>{1000});
  EXPECT_TRUE(fs::exists(agent_state_path(game_)));
  EXPECT_EQ(log_messages(game_), std::vector<std::string>{"Служба установлена как задача «" + name + "»"});

  // Again for the same folder: the same task name, replaced, status 0.
  EXPECT_EQ(install_agent_task(game_, env_), 0);
  EXPECT_EQ(commands_.calls_of("schtasks")[7][2], name);
}

TEST_F(AgentTask, FolderWithoutTargetsGetsNoBaselineButATask) {
  EXPECT_EQ(install_agent_task(game_, env_), 0);
  EXPECT_FALSE(fs::exists(agent_state_path(game_)));
  EXPECT_EQ(commands_.calls_of("schtasks").size(), 4u);
}

TEST_F(AgentTask, FailedCreateIsLoggedAndNotRunAndLeavesNoNewCopy) {
  commands_.set_exit("schtasks", 1);  // /End, /Delete and /Create fail alike
  EXPECT_EQ(install_agent_task(game_, env_), 1);
  const Calls schtasks = commands_.calls_of("schtasks");
  ASSERT_EQ(schtasks.size(), 3u);
  EXPECT_EQ(schtasks[2][0], "/Create");
  EXPECT_FALSE(fs::exists(u8path(schtasks[2][4])));
  EXPECT_EQ(log_messages(game_),
            std::vector<std::string>{"Не удалось создать задачу: команда schtasks /Create завершилась с кодом 1"});
  // The copy and the agent home that this run made are gone again.
  EXPECT_FALSE(fs::exists(agent_exe()));
  EXPECT_FALSE(fs::exists(env_.agent_home));

  // An agent that was there before (another folder's task starts it) is
  // replaced by this version and stays, with the rest of its home.
  write_file(agent_exe(), "an older agent");
  write_file(env_.agent_home / "notes.txt", "kept");
  EXPECT_EQ(install_agent_task(game_, env_), 1);
  EXPECT_EQ(read_file(agent_exe()), "the updater's own bytes");
  EXPECT_EQ(read_file(env_.agent_home / "notes.txt"), "kept");
}

TEST_F(AgentTask, CopyFailingTwiceIsRetriedAfterKillAndWait) {
  // A folder in the way of the copy, gone when the second kill has run.
  fs::create_directories(agent_exe() / "held");
  int kills = 0;
  env_.agent.kill = [&](const Host&) {
    kill_agent_process(Os::windows);
    if (++kills == 3) fs::remove_all(agent_exe());  // the install's own kill, then two after failures
  };
  EXPECT_EQ(install_agent_task(game_, env_), 0);
  EXPECT_EQ(kills, 3);
  EXPECT_EQ(taskkills().size(), 3u);
  EXPECT_EQ(sleeps_, (std::vector<long long>{1000, 1000, 1000}));
  EXPECT_EQ(read_file(agent_exe()), "the updater's own bytes");
}

TEST_F(AgentTask, SixFailedCopiesAreLoggedAndNothingIsRegistered) {
  fs::create_directories(agent_exe() / "held");
  EXPECT_EQ(install_agent_task(game_, env_), 1);
  EXPECT_EQ(taskkills().size(), 7u);  // one before deploying, one after each of six failures
  EXPECT_EQ(sleeps_.size(), 7u);
  EXPECT_EQ(commands_.calls_of("schtasks").size(), 2u);  // only the removal of the old task
  const auto messages = log_messages(game_);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("Не удалось скопировать агента в " + platform::utf8(env_.agent_home) + ": "))
      << messages[0];
}

TEST_F(AgentTask, AlreadyRunningFromTheAgentHomeCopiesNothing) {
  write_file(agent_exe(), "the agent");
  env_.self = agent_exe();
  deploy_agent_binary(env_);
  EXPECT_EQ(read_file(agent_exe()), "the agent");
  EXPECT_TRUE(taskkills().empty());
}

TEST_F(AgentTask, RemoveEndsThenDeletesAndAnswersTheDeletion) {
  EXPECT_EQ(remove_agent_task(game_, Os::windows), 0);
  commands_.set_exit("schtasks", 1);  // no such task
  EXPECT_EQ(remove_agent_task(game_, Os::windows), 1);
  const std::string name = task_name();
  EXPECT_EQ(commands_.calls_of("schtasks"), (Calls{{"/End", "/TN", name},
                                                   {"/Delete", "/TN", name, "/F"},
                                                   {"/End", "/TN", name},
                                                   {"/Delete", "/TN", name, "/F"}}));
}

TEST_F(AgentTask, OffWindowsInstallLogsOneLineAndRemoveRunsNothing) {
  write_file(game_ / "data.win", "translated");
  for (Os os : {Os::other, Os::macos}) {
    env_.os = os;
    EXPECT_EQ(install_agent_task(game_, env_), 1);
    EXPECT_EQ(remove_agent_task(game_, os), 1);
  }
  EXPECT_TRUE(commands_.calls().empty());
  EXPECT_FALSE(fs::exists(agent_state_path(game_)));
  EXPECT_FALSE(fs::exists(env_.agent_home));
  EXPECT_EQ(log_messages(game_), (std::vector<std::string>{"Автоустановка службы поддерживается только на Windows",
                                                           "Автоустановка службы поддерживается только на Windows"}));
}

TEST_F(AgentTask, KillGoesByExecutableName) {
  kill_agent_process(Os::windows);
  kill_agent_process(Os::other);
  EXPECT_EQ(commands_.calls(),
            (Calls{{"taskkill", "/F", "/IM", "velmora-agent.exe"}, {"pkill", "-x", "velmora-agent"}}));
}

TEST_F(AgentTask, CommandMissingFromPathCannotBeStarted) {
  ScopedEnv path("PATH", platform::utf8(dir_ / "empty"));
  EXPECT_THROW(kill_agent_process(Os::other), std::runtime_error);
  EXPECT_THROW(remove_agent_task(game_, Os::windows), std::runtime_error);
  // Installation: the old task's removal is given up, the stop before deploying
  // cannot start and ends it, with no log line.
  EXPECT_THROW(install_agent_task(game_, env_), std::runtime_error);
  EXPECT_FALSE(fs::exists(agent_exe()));
  EXPECT_FALSE(fs::exists(agent_dir(game_) / "agent.log"));
}

TEST_F(AgentTask, KillThatCannotStartBetweenCopiesIsADeployFailure) {
  fs::create_directories(agent_exe() / "held");
  int kills = 0;
  env_.agent.kill = [&](const Host&) {
    if (++kills > 1) throw std::runtime_error("Не найдена команда taskkill");
  };
  EXPECT_EQ(install_agent_task(game_, env_), 1);
  EXPECT_EQ(log_messages(game_),
            std::vector<std::string>{"Не удалось скопировать агента в " + platform::utf8(env_.agent_home) +
                                     ": Не найдена команда taskkill"});
  EXPECT_EQ(commands_.calls_of("schtasks").size(), 2u);
}

// The agent home serves every game folder's task: whether another one remains
// is asked of `schtasks /Query /FO CSV /NH`. Wine's schtasks has no /Query,
// so the recording stand-in plays the task list of a real Windows here.
TEST_F(AgentTask, OtherGameFoldersTasksAreFoundByTheirNamePrefix) {
  const std::string own = task_name();
  const std::string other = std::string(AGENT_TASK_PREFIX) + (own.back() == '0' ? "00000001" : "00000000");
  const auto row_of = [](const std::string& name) { return "\"" + name + "\",\"N/A\",\"Готово\"\r\n"; };
  struct Row {
    const char* name;
    std::string list;
    bool others;
  };
  const Row rows[] = {
      {"no task at all", "", false},
      {"only this folder's task", row_of("\\" + own), false},
      {"this folder's task in other letter case", row_of("\\" + platform::lower_ascii(own)), false},
      {"unrelated tasks and a blank line between folders",
       row_of("\\Microsoft\\Windows\\Defrag\\ScheduledDefrag") + "\r\n" + row_of("\\Velmora Updater"), false},
      {"another game folder's task", row_of("\\" + own) + row_of("\\" + other), true},
      {"another game folder's task in a folder of tasks", row_of("\\Velmora\\" + other), true},
      {"a message instead of rows", "ИНФОРМАЦИЯ: задачи не найдены.\r\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    commands_.set_output("schtasks", row.list);
    EXPECT_EQ(other_agent_tasks_remain(game_, Os::windows, detail::system_command_runner()), row.others);
  }
  EXPECT_EQ(commands_.calls_of("schtasks"), Calls(std::size(rows), {"/Query", "/FO", "CSV", "/NH"}));
  EXPECT_EQ(detail::listed_task_names(row_of("\\Velmora\\" + other) + "garbage\n\"\"\n"),
            std::vector<std::string>{other});
}

TEST_F(AgentTask, ATaskListThatCannotBeHadIsAnErrorAndNoTasksOffWindows) {
  commands_.set_exit("schtasks", 1);
  try {
    other_agent_tasks_remain(game_, Os::windows, detail::system_command_runner());
    ADD_FAILURE() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "список задач недоступен: команда schtasks /Query завершилась с кодом 1");
  }
  EXPECT_FALSE(other_agent_tasks_remain(game_, Os::other, detail::system_command_runner()));
  EXPECT_EQ(commands_.calls_of("schtasks").size(), 1u) << "off Windows nothing is asked";
}

TEST(TaskDefinition, WithoutAUserTheUserIdElementIsLeftOut) {
  // An empty UserId breaks the schema (a non-empty string): without
  // USERDOMAIN and USERNAME the task runs as the registering user.
  LaunchCommand launch{u8path("C:\\Velmora\\velmora-agent.exe"), "--watch --install-dir \"D:\\Game\""};
  const std::string with_user = detail::task_definition("PC1\\player", launch, u8path("D:\\Game"));
  const std::string without = detail::task_definition("", launch, u8path("D:\\Game"));
  EXPECT_NE(with_user.find("      <UserId>PC1\\player</UserId>\n"), std::string::npos);
  EXPECT_EQ(without.find("UserId"), std::string::npos);
  std::string expected = with_user;
  expected.erase(expected.find("      <UserId>"), std::string("      <UserId>PC1\\player</UserId>\n").size());
  EXPECT_EQ(without, expected);
}

// The definition file as schtasks reads it, validated with xmllint against a
// hand transcription of the part of Microsoft's published Task Scheduler
// schema that it uses (data/task_scheduler_subset.xsd says which). That
// schema fixes Task's version attribute, so only that value is put in place
// of the document's "1.2"; everything else is validated as written.
TEST(TaskDefinition, ValidAgainstTheTaskSchedulerSchema) {
  TempDir dir;
  LaunchCommand launch;
  launch.command = u8path("C:\\Users\\Игрок\\AppData\\Local\\Velmora\\velmora-agent.exe");
  const fs::path game = u8path("D:\\Игры\\Tom & Jerry <3>\\DELTARUNE");
  launch.arguments = agent_launch_command(game, "/unused", Os::windows).arguments;
  const auto with_schema_version = [](std::string xml) {
    const std::string version = "<Task version=\"1.2\"";
    const std::size_t at = xml.find(version);
    if (at != std::string::npos) xml.replace(at, version.size(), "<Task version=\"1.3\"");
    return xml;
  };
  struct Row {
    const char* name;
    std::string definition;
    bool schema_version;  // "1.2" replaced by the schema's fixed value
    bool valid;
  };
  const std::string with_user = detail::task_definition("PC1\\player", launch, game);
  std::string empty_user_id = with_user;  // the element as it was written without a user
  empty_user_id.replace(empty_user_id.find("<UserId>PC1\\player</UserId>"),
                        std::string("<UserId>PC1\\player</UserId>").size(), "<UserId></UserId>");
  const Row rows[] = {
      {"with a user", with_user, true, true},
      {"without USERDOMAIN and USERNAME", detail::task_definition("", launch, game), true, true},
      {"an empty UserId element breaks the schema", empty_user_id, true, false},
      {"the version as written is not the schema's fixed one", with_user, false, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = row.schema_version ? with_schema_version(row.definition) : row.definition;
    const fs::path file = dir / ("task" + std::to_string(n++) + ".xml");
    write_file(file, detail::task_definition_file_bytes(text));
    const testing_support::ProgramResult result = testing_support::run_host_program(
        {VELMORA_XMLLINT, "--noout", "--schema",
         testing_support::host_path(fs::path(VELMORA_TEST_DATA) / "task_scheduler_subset.xsd"),
         testing_support::host_path(file)});
    EXPECT_EQ(result.exit_code == 0, row.valid) << result.err;
  }
}
