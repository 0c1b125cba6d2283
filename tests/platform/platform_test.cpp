// The platform layer, run natively and under Wine: the Windows twin is real
// code checked against a real (emulated) Win32.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/named_mutex.h"
#include "platform/system.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(PlatformId, MacOnlyOnMacEveryOtherSystemIsWin) {
  EXPECT_EQ(platform::platform_id(platform::Os::macos), "mac");
  EXPECT_EQ(platform::platform_id(platform::Os::windows), "win");
  EXPECT_EQ(platform::platform_id(platform::Os::other), "win");
}

TEST(NamedMutex, SecondCreateInTheSameSessionSeesTheFirst) {
  const std::wstring name =
      L"Local\\VelmoraPlatformTest_" + std::to_wstring(::testing::UnitTest::GetInstance()->random_seed());
  platform::NamedMutex first(name);
  EXPECT_FALSE(first.already_existed());
  platform::NamedMutex second(name);
  if (platform::current_os() == platform::Os::windows) {
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(second.already_existed());
    EXPECT_TRUE(platform::NamedMutex::exists(name));
  } else {
    // No named mutexes here: nothing is held and nothing is ever "running".
    EXPECT_FALSE(first.held());
    EXPECT_FALSE(second.already_existed());
    EXPECT_FALSE(platform::NamedMutex::exists(name));
  }
  second.close();
  first.close();
  first.close();  // a second close is harmless
  EXPECT_FALSE(first.held());
  EXPECT_FALSE(platform::NamedMutex::exists(name));
  platform::NamedMutex again(name);
  EXPECT_FALSE(again.already_existed());
}

TEST(NamedMutex, ACreationRefusedAccessFoundAnExistingMutex) {
  // CreateMutexW answers ERROR_ACCESS_DENIED only for a mutex that exists and
  // whose security refuses this process (an elevated agent's, seen from a
  // normal one): it is there, as much as with ERROR_ALREADY_EXISTS.
  struct Row {
    const char* name;
    bool handle_returned;
    unsigned long last_error;
    bool existing;
  };
  const Row rows[] = {
      {"created", true, 0, false},
      {"opened, already there", true, 183, true},
      {"refused: held by a process with other rights", false, 5, true},
      {"failed for another reason (bad name)", false, 123, false},
      {"no handle, error text of a creation", false, 183, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::detail::creation_found_existing(row.handle_returned, row.last_error), row.existing);
  }
}

TEST(NoWindowFlags, CreateNoWindowOnWindowsOnly) {
  EXPECT_EQ(platform::no_window_flags(), platform::current_os() == platform::Os::windows ? 0x08000000u : 0u);
}

TEST(ReplaceFile, ReplacesAnExistingTargetInOneStepWithCyrillicNames) {
  TempDir dir;
  const fs::path folder = dir / platform::path_from_utf8("Игры");
  write_file(folder / platform::path_from_utf8("настройки.ini"), "old");
  write_file(folder / platform::path_from_utf8("настройки.ini.tmp"), "new");
  platform::replace_file(folder / platform::path_from_utf8("настройки.ini.tmp"),
                         folder / platform::path_from_utf8("настройки.ini"));
  EXPECT_EQ(read_file(folder / platform::path_from_utf8("настройки.ini")), "new");
  EXPECT_FALSE(fs::exists(folder / platform::path_from_utf8("настройки.ini.tmp")));
}

TEST(ReplaceFile, MissingSourceThrowsAndKeepsTarget) {
  TempDir dir;
  write_file(dir / "target", "keep");
  EXPECT_THROW(platform::replace_file(dir / "absent", dir / "target"), fs::filesystem_error);
  EXPECT_EQ(read_file(dir / "target"), "keep");
}

TEST(ExecutablePath, IsAnAbsoluteExistingFile) {
  fs::path exe = platform::executable_path();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(exe));
  EXPECT_NE(platform::utf8(exe.filename()).find("platform_test"), std::string::npos);
}

TEST(AppUserModelId, SetOnWindowsUnsupportedElsewhere) {
  EXPECT_EQ(platform::set_app_user_model_id(L"Velmora.TranslationUpdater"),
            platform::current_os() == platform::Os::windows);
}

// ---- processes -------------------------------------------------------------

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/text_case.h"
#include "support/scoped_env.h"
#include "support/wait_until.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include "platform/wide_win.h"
inline std::wstring platform_test_widen(const std::string& s) { return platform::win::widen(s); }
#endif

namespace {

fs::path child_program() { return platform::executable_path().parent_path() / CHILD_PROCESS; }

std::vector<std::string> report_lines(const fs::path& report) {
  std::vector<std::string> lines;
  std::string text = read_file(report), line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

}  // namespace

TEST(Process, ArgumentsReachTheProgramUnchangedInItsWorkingFolder) {
  TempDir dir;
  const fs::path work = dir / platform::path_from_utf8("папка с пробелом");
  fs::create_directories(work);
  const fs::path report = dir / "report.txt";
  const std::vector<std::string> tricky = {
      "plain",   "two words", "", "quote\"inside", "trailing\\", "back\\\\slashes\\\"q", "Привет мир",
      "a&b|c>d", "$HOME",     "*"};
  platform::ProcessSpec command;
  command.program = child_program();
  command.arguments = {"7", platform::utf8(report)};
  command.arguments.insert(command.arguments.end(), tricky.begin(), tricky.end());
  command.working_dir = work;
  command.creation_flags = platform::no_window_flags();
  EXPECT_EQ(platform::run_and_wait(command), 7);
  auto lines = report_lines(report);
  ASSERT_EQ(lines.size(), tricky.size() + 1);
  EXPECT_EQ(fs::canonical(platform::path_from_utf8(lines[0])), fs::canonical(work));
  for (size_t i = 0; i < tricky.size(); ++i) EXPECT_EQ(lines[i + 1], tricky[i]) << "argument " << i;
}

TEST(Process, HiddenConsoleRunIsWaitedFor) {
  TempDir dir;
  platform::ProcessSpec command;
  command.program = child_program();
  command.arguments = {"205", platform::utf8(dir / "r.txt")};
  command.new_hidden_console = true;
  EXPECT_EQ(platform::run_and_wait(command), 205);
  EXPECT_TRUE(fs::exists(dir / "r.txt"));
}

TEST(Process, MissingProgramOrFolderCannotStart) {
  TempDir dir;
  platform::ProcessSpec missing;
  missing.program = dir / "no-such-program.exe";
  EXPECT_THROW(platform::run_and_wait(missing), std::system_error);
  EXPECT_THROW(platform::start_detached(missing), std::system_error);
  platform::ProcessSpec bad_dir;
  bad_dir.program = child_program();
  bad_dir.arguments = {"0", platform::utf8(dir / "r.txt")};
  bad_dir.working_dir = dir / "absent";
  EXPECT_THROW(platform::run_and_wait(bad_dir), std::system_error);
}

TEST(Process, DetachedStartReturnsAndTheProgramRuns) {
  TempDir dir;
  platform::ProcessSpec command;
  command.program = child_program();
  command.arguments = {"3", platform::utf8(dir / "r.txt"), "detached"};
  command.working_dir = dir.path();
  platform::start_detached(command);
  testing_support::wait_until([&] { return report_lines(dir / "r.txt").size() >= 2; }, std::chrono::seconds(10));
  auto lines = report_lines(dir / "r.txt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "detached");
}

TEST(Process, CaptureReturnsStandardOutputAndExitCode) {
  TempDir dir;
  platform::ProcessSpec command;
  command.program = child_program();
  command.arguments = {"4", "-", "первая строка", "two words"};
  command.working_dir = dir.path();
  command.creation_flags = platform::no_window_flags();
  const platform::CapturedRun run = platform::run_and_capture(command);
  EXPECT_EQ(run.exit_code, 4);
  std::string output;
  for (char c : run.output) {
    if (c != '\r') output += c;
  }
  EXPECT_EQ(output, platform::utf8(fs::canonical(dir.path())) + "\nпервая строка\ntwo words\n");
  platform::ProcessSpec missing;
  missing.program = dir / "no-such-program.exe";
  EXPECT_THROW(platform::run_and_capture(missing), std::system_error);
}

TEST(FindOnPath, FirstFolderOfPathThatHoldsTheCommand) {
  TempDir dir;
  const bool windows = platform::current_os() == platform::Os::windows;
  const std::string suffix = windows ? ".exe" : "";
  const fs::path first = dir / platform::path_from_utf8("первая папка");
  const fs::path second = dir / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  for (const fs::path& folder : {first, second}) {
    fs::copy_file(child_program(), folder / ("velmora-tool" + suffix));
  }
  fs::copy_file(child_program(), second / ("only-here" + suffix));
  const char separator = windows ? ';' : ':';
  testing_support::ScopedEnv path("PATH", platform::utf8(first) + separator + platform::utf8(second));
  testing_support::ScopedEnv pathext("PATHEXT", std::nullopt);
  EXPECT_EQ(platform::find_on_path("velmora-tool"), first / ("velmora-tool" + suffix));
  EXPECT_EQ(platform::find_on_path("only-here"), second / ("only-here" + suffix));
  EXPECT_EQ(platform::find_on_path("absent-tool"), fs::path());
  EXPECT_EQ(platform::find_on_path(""), fs::path());
  // A name with a folder in it is not a command name.
  EXPECT_EQ(platform::find_on_path("second/only-here"), fs::path());
}

TEST(SystemCommand, FromTheSystemFolderOnWindowsNeverFromPath) {
  TempDir dir;
  const bool windows = platform::current_os() == platform::Os::windows;
  const std::string suffix = windows ? ".exe" : "";
  // A planted "schtasks" first on PATH: the system's own must win.
  const fs::path planted = dir / "planted";
  fs::create_directories(planted);
  fs::copy_file(child_program(), planted / ("schtasks" + suffix));
  testing_support::ScopedEnv path("PATH", platform::utf8(planted));
  const fs::path system32 = platform::path_from_utf8("C:\\Windows\\System32");
  struct Row {
    const char* name;
    std::string command;
    fs::path system_folder;
    bool from_path;
    fs::path expected;
  };
  const Row rows[] = {
      {"Windows: the system folder", "schtasks", system32, false, system32 / "schtasks.exe"},
      {"no system folder: PATH", "schtasks", fs::path(), false, planted / ("schtasks" + suffix)},
      {"test builds: PATH", "schtasks", system32, true, planted / ("schtasks" + suffix)},
      {"a name with a folder in it is no command", "..\\schtasks", system32, false, fs::path()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::detail::system_command(row.command, row.system_folder, row.from_path), row.expected);
  }
  if (windows) {
    // The real system folder holds the commands the agent runs.
    const fs::path folder = platform::system_folder();
    ASSERT_TRUE(folder.is_absolute()) << folder;
    for (const char* name : {"schtasks", "tasklist", "taskkill"}) {
      EXPECT_TRUE(fs::is_regular_file(platform::detail::system_command(name, folder, false))) << name;
    }
  } else {
    EXPECT_EQ(platform::system_folder(), fs::path());
  }
}

// The quoting of one argument for a Windows command line. Each row's text must
// come back from CommandLineToArgvW as the very argument (checked where that
// call exists), in particular a folder ending in a backslash: a plain "D:\"
// would turn the closing quote into a literal one.
TEST(QuoteArgument, ComesBackUnchangedFromTheCommandLineParser) {
  struct Row {
    const char* name;
    std::string argument;
    bool always;
    std::string quoted;
  };
  const Row rows[] = {
      {"plain word stays as it is", "plain", false, "plain"},
      {"plain word quoted on request", "plain", true, "\"plain\""},
      {"empty", "", false, "\"\""},
      {"blank", "C:\\Program Files\\DELTARUNE", false, "\"C:\\Program Files\\DELTARUNE\""},
      {"Cyrillic", "C:\\Игры\\DELTARUNE", true, "\"C:\\Игры\\DELTARUNE\""},
      {"ampersand", "C:\\Tom & Jerry\\DELTARUNE", true, "\"C:\\Tom & Jerry\\DELTARUNE\""},
      {"trailing backslash", "C:\\Games\\DELTARUNE\\", true, "\"C:\\Games\\DELTARUNE\\\\\""},
      {"drive root", "D:\\", true, "\"D:\\\\\""},
      {"inner backslashes stay single", "a\\\\b c", false, "\"a\\\\b c\""},
      {"quote inside", "say \"hi\"", false, "\"say \\\"hi\\\"\""},
      {"backslashes before a quote", "a\\\"b", false, "\"a\\\\\\\"b\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string quoted = platform::quote_argument(row.argument, row.always);
    EXPECT_EQ(quoted, row.quoted);
#if defined(_WIN32)
    const std::wstring line = L"program.exe --install-dir " + platform_test_widen(quoted);
    int count = 0;
    LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    std::vector<std::wstring> args(parsed, parsed + count);
    LocalFree(parsed);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[1], L"--install-dir");
    EXPECT_EQ(args[2], platform_test_widen(row.argument));
#endif
  }
}

// The lower-casing behind the agent's folder digest: every script, not only
// ASCII, so that one folder typed in two ways gives one name.
TEST(LowerCase, EveryScriptNotOnlyAscii) {
  struct Row {
    const char* name;
    std::string text, lower;
  };
  const Row rows[] = {
      {"ASCII", "C:\\Games\\DELTARUNE", "c:\\games\\deltarune"},
      {"Cyrillic", "C:\\Игры\\DELTARUNE", "c:\\игры\\deltarune"},
      {"Cyrillic yo and Ukrainian", "ЁЛКА ЇЖАК", "ёлка їжак"},
      {"Greek", "ΔΕΛΤΑ", "δελτα"},
      {"Latin with accents", "ÉCOLE ÀÖ", "école àö"},
      {"already lower, digits and signs", "c:\\игры\\1 & 2", "c:\\игры\\1 & 2"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::lower_case(row.text), row.lower);
  }
}

namespace {

// Whether the process token holds the Administrators group, asked without
// shell32, to check the platform layer's answer against.
bool token_is_admin() {
#if defined(_WIN32)
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins)) {
    return false;
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
  FreeSid(admins);
  return member != FALSE;
#else
  return false;
#endif
}

}  // namespace

TEST(Elevation, AdminAnswerMatchesTheTokenAndIsFalseElsewhere) {
  EXPECT_EQ(platform::is_user_an_admin(), token_is_admin());
  if (platform::current_os() != platform::Os::windows) {
    EXPECT_FALSE(platform::is_user_an_admin());
  }
}

// The elevated start gets its parameters as one text; a folder that ends in a
// backslash must still arrive as one argument.
TEST(Elevation, ElevatedStartPassesTheParameterTextOrIsUnsupported) {
  TempDir dir;
  const fs::path report = dir / "elevated.txt";
  const std::string folder = platform::utf8(dir / platform::path_from_utf8("Игры & Co")) + "\\";
  const std::string parameters = "9 " + platform::quote_argument(platform::utf8(report)) +
                                 " --uninstall --install-dir " + platform::quote_argument(folder, true);
  const bool started = platform::start_elevated(child_program(), parameters, dir.path());
  if (platform::current_os() != platform::Os::windows) {
    EXPECT_FALSE(started);
    EXPECT_FALSE(fs::exists(report));
    return;
  }
  ASSERT_TRUE(started);
  testing_support::wait_until([&] { return report_lines(report).size() >= 4; }, std::chrono::seconds(10));
  const auto lines = report_lines(report);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(fs::canonical(platform::path_from_utf8(lines[0])), fs::canonical(dir.path()));
  EXPECT_EQ(lines[1], "--uninstall");
  EXPECT_EQ(lines[2], "--install-dir");
  EXPECT_EQ(lines[3], folder);
}

TEST(DeleteAtRestart, LeavesTheFileNowAndNeedsWindowsAndRights) {
  TempDir dir;
  write_file(dir / "resisting.log", "x");
  const bool accepted = platform::delete_at_restart(dir / "resisting.log");
  EXPECT_TRUE(fs::exists(dir / "resisting.log"));
  // The request needs administrator rights on Windows and does not exist elsewhere.
  EXPECT_EQ(accepted, platform::current_os() == platform::Os::windows && token_is_admin());
}

TEST(CopyFileWithMetadata, CarriesContentTimesAndPermissionsOverAnExistingFile) {
  TempDir dir;
  const fs::path src = dir / platform::path_from_utf8("исходный.bin");
  const fs::path dst = dir / platform::path_from_utf8("копия") / "data.win";
  write_file(src, "new content");
  write_file(dst, "older and longer content");
  // Whole seconds: MinGW's library sets file times in whole seconds.
  const fs::file_time_type when =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  fs::last_write_time(src, when);
  fs::permissions(src, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  platform::copy_file_with_metadata(src, dst);
  EXPECT_EQ(read_file(dst), "new content");
  EXPECT_EQ(fs::last_write_time(dst), fs::last_write_time(src));
  EXPECT_EQ(fs::status(dst).permissions(), fs::status(src).permissions());
  EXPECT_THROW(platform::copy_file_with_metadata(dir / "absent", dst), fs::filesystem_error);
  EXPECT_EQ(read_file(dst), "new content");
}

// The copy that passes its bytes through this process (to hash them on the
// way) carries what the system's copy carries: the content, the times, the
// permission bits (a read-only file included), and shows every byte once,
// in order. A failure on the way leaves no temporary and the target as it was.
TEST(StageCopy, ACopyThatShowsItsBytesCarriesWhatTheSystemsCopyCarries) {
  TempDir dir;
  const fs::path src = dir / platform::path_from_utf8("исходный.bin");
  std::string content;
  for (int i = 0; content.size() < 700 * 1024; ++i) content += "block " + std::to_string(i) + "\n";  // several reads
  write_file(src, content);
  const fs::file_time_type when =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  fs::last_write_time(src, when);
  fs::permissions(src, fs::perms::owner_read | fs::perms::group_read);  // read-only, also on Windows
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "bytes shown" : "the system's copy");
    const fs::path dst = dir / (shown ? "shown.win" : "plain.win");
    write_file(dst, "older content");
    std::string seen;
    const fs::path staged =
        shown ? platform::stage_copy(src, dst, [&seen](const char* data, std::size_t size) { seen.append(data, size); })
              : platform::stage_copy(src, dst);
    EXPECT_EQ(staged.parent_path(), dst.parent_path());
    EXPECT_EQ(read_file(dst), "older content");
    platform::put_staged_copy(staged, dst);
    EXPECT_EQ(read_file(dst), content);
    EXPECT_EQ(seen, shown ? content : "");
    EXPECT_EQ(fs::last_write_time(dst), fs::last_write_time(src));
    EXPECT_EQ(fs::status(dst).permissions(), fs::status(src).permissions());
    fs::permissions(dst, fs::perms::owner_write, fs::perm_options::add);
  }

  const fs::path dst = dir / "target.win";
  write_file(dst, "older content");
  EXPECT_THROW(platform::stage_copy(src, dst, [](const char*, std::size_t) { throw std::runtime_error("disk full"); }),
               std::runtime_error);
  EXPECT_THROW(platform::stage_copy(dir / "absent", dst, [](const char*, std::size_t) {}), fs::filesystem_error);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(platform::utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"plain.win", "shown.win", "target.win", "исходный.bin"}));
  EXPECT_EQ(read_file(dst), "older content");
  fs::permissions(src, fs::perms::owner_write, fs::perm_options::add);
}

#include "platform/copy_through.h"

// The copy that shows its bytes reads and hashes on one thread while another
// writes: the blocks arrive in order, both sides see every byte once, and a
// failure on either side ends the copy with that failure.
TEST(CopyThrough, BlocksArriveInOrderAndEitherSidesFailurePassesOn) {
  std::string source;
  for (int i = 0; source.size() < 5 * 1024 * 1024; ++i) source += std::to_string(i) + ",";
  struct Row {
    const char* name;
    int fail_read_at;   // the read call that fails, -1 for none
    int fail_write_at;  // the write call that fails, -1 for none
    const char* error;  // nullptr: the copy is whole
  };
  const Row rows[] = {
      {"whole", -1, -1, nullptr},
      {"a failing write", -1, 3, "write failed"},
      {"a failing read", 5, -1, "read failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::size_t offset = 0;
    int reads = 0, writes = 0;
    std::string written, seen;
    const auto copy = [&] {
      platform::copy_through(
          [&](char* data, std::size_t size) {
            if (reads++ == row.fail_read_at) throw std::runtime_error("read failed");
            const std::size_t n = std::min(size, source.size() - offset);
            std::memcpy(data, source.data() + offset, n);
            offset += n;
            return n;
          },
          [&](const char* data, std::size_t size) {
            if (writes++ == row.fail_write_at) throw std::runtime_error("write failed");
            written.append(data, size);
          },
          [&](const char* data, std::size_t size) { seen.append(data, size); });
    };
    if (!row.error) {
      copy();
      EXPECT_EQ(written, source);
      EXPECT_EQ(seen, source);
    } else {
      try {
        copy();
        ADD_FAILURE() << "no failure";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), row.error);
      }
    }
  }
}

// The file that a staged copy replaces may keep a second name until the
// caller lets it go: the new file is in place at once, the old one whole
// under a temporary name of the clean-up's knowing, and nothing is kept when
// nothing was replaced.
TEST(StageCopy, TheReplacedFileMayKeepASecondNameUntilLetGo) {
  TempDir dir;
  const fs::path to = dir / platform::path_from_utf8("данные.win");
  write_file(dir / "new", "new content");
  write_file(to, "old content");
  const fs::path kept = platform::put_staged_copy_keeping_replaced(platform::stage_copy(dir / "new", to), to);
  EXPECT_EQ(read_file(to), "new content");
  if (platform::current_os() == platform::Os::windows) {
    EXPECT_TRUE(kept.empty());
  } else {
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(platform::is_temporary_name_for(kept, to));
    EXPECT_EQ(read_file(kept), "old content");
    platform::discard_staged_copy(kept);
    EXPECT_FALSE(fs::exists(kept));
  }
  const fs::path fresh = dir / "fresh.win";
  EXPECT_TRUE(platform::put_staged_copy_keeping_replaced(platform::stage_copy(dir / "new", fresh), fresh).empty());
  EXPECT_EQ(read_file(fresh), "new content");
}

#include "platform/temp_dir.h"

TEST(MakeTempDir, NewPrivateFolderDirectlyInTheTemporaryFolder) {
  const fs::path a = platform::make_temp_dir("velmora_update_2.0_");
  const fs::path b = platform::make_temp_dir("velmora_update_2.0_");
  EXPECT_NE(a, b);
  for (const fs::path& p : {a, b}) {
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_TRUE(fs::is_empty(p));
    EXPECT_EQ((p.parent_path() / "").lexically_normal(), (fs::temp_directory_path() / "").lexically_normal());
    EXPECT_EQ(platform::utf8(p.filename()).rfind("velmora_update_2.0_", 0), 0u);
    if (platform::current_os() != platform::Os::windows) {
      EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all);
    }
  }
  fs::remove_all(a);
  fs::remove_all(b);
}

#include <atomic>

#include "platform/message_box.h"
#include "support/message_boxes.h"

TEST(ShowErrorMessage, WindowsShowsTheBoxUntilDismissedElsewhereNothing) {
#if defined(_WIN32)
  // Play the user: find the box by its caption, read its text, press OK.
  std::vector<std::string> texts;
  {
    testing_support::MessageBoxUser user("Обновление перевода от Velmora");
    EXPECT_TRUE(platform::show_error_message("Не найден deltarune_original.exe рядом с DELTARUNE.exe.",
                                             "Обновление перевода от Velmora"));
    texts = user.texts();
  }
  EXPECT_EQ(texts, std::vector<std::string>{"Не найден deltarune_original.exe рядом с DELTARUNE.exe."});
#else
  EXPECT_FALSE(platform::show_error_message("text", "Обновление перевода от Velmora"));
#endif
}

TEST(LocalTime, RoundTripsALocalCalendarTime) {
  std::tm wanted{};
  wanted.tm_year = 2024 - 1900;
  wanted.tm_mon = 2;
  wanted.tm_mday = 5;
  wanted.tm_hour = 7;
  wanted.tm_min = 8;
  wanted.tm_sec = 9;
  wanted.tm_isdst = -1;
  std::tm copy = wanted;
  std::time_t t = std::mktime(&copy);
  ASSERT_NE(t, static_cast<std::time_t>(-1));
  std::tm got = platform::local_time(t);
  EXPECT_EQ(got.tm_year, wanted.tm_year);
  EXPECT_EQ(got.tm_mon, wanted.tm_mon);
  EXPECT_EQ(got.tm_mday, wanted.tm_mday);
  EXPECT_EQ(got.tm_hour, wanted.tm_hour);
  EXPECT_EQ(got.tm_min, wanted.tm_min);
  EXPECT_EQ(got.tm_sec, wanted.tm_sec);
}

#include "platform/proxy.h"

TEST(SystemProxy, WindowsSettingTextsPerScheme) {
  struct Row {
    const char* name;
    const char* server;
    const char* overrides;
    const char* scheme;
    std::optional<platform::SystemProxy> expected;
  };
  const Row rows[] = {
      {"one proxy for all", "proxy.lan:3128", "", "https", platform::SystemProxy{"proxy.lan:3128", "", {}}},
      {"per scheme", "http=h:80;https=s:443;ftp=f:21", "", "https", platform::SystemProxy{"s:443", "", {}}},
      {"per scheme, other scheme missing", "http=h:80", "", "https", std::nullopt},
      {"bypass list", "p:8080", "<local>; *.corp.example ;intranet", "http",
       platform::SystemProxy{"p:8080", "corp.example,intranet", {"<local>", "*.corp.example", "intranet"}}},
      {"empty setting", "", "", "http", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = platform::detail::parse_system_proxy(row.server, row.overrides, row.scheme);
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (got) {
      EXPECT_EQ(got->server, row.expected->server);
      EXPECT_EQ(got->bypass, row.expected->bypass);
      EXPECT_EQ(got->bypass_patterns, row.expected->bypass_patterns);
    }
  }
}

#include "platform/folder_lock.h"

TEST(FolderLock, HeldUntilReleasedAndTakenAgainAfter) {
  testing_support::TempDir dir;
  const auto folder = dir / platform::path_from_utf8("папка");
  std::filesystem::create_directories(folder);
  std::optional<platform::FolderLock> held = platform::FolderLock::try_lock(folder);
  ASSERT_TRUE(held);
  // Another holder (a second open in this process counts as one) cannot take it.
  EXPECT_FALSE(platform::FolderLock::try_lock(folder));
  platform::FolderLock moved = std::move(*held);
  held.reset();
  EXPECT_FALSE(platform::FolderLock::try_lock(folder));
  moved.release();
  EXPECT_TRUE(platform::FolderLock::try_lock(folder));
  EXPECT_THROW(platform::FolderLock::try_lock(dir / "missing"), std::filesystem::filesystem_error);
}

// Each copy writes a temporary of its own: what a killed copy left (the fixed
// ".tmp" of earlier builds, a unique one) is neither written through nor
// taken away by the next copy, which may run beside a live one. The holder of
// the game folder's lock clears such leftovers, and only those.
TEST(CopyFileWithMetadata, ATemporaryOfItsOwnAndLeftoversGoOnlyWhenCleared) {
  namespace fs = std::filesystem;
  testing_support::TempDir dir;
  const auto from = dir / "from.bin";
  const auto to = dir / "to.bin";
  testing_support::write_file(from, "new content");
  testing_support::write_file(to, "old");
  const fs::path fixed = dir / "to.bin.tmp";
  const fs::path unique = platform::unique_temporary_for(to);
  const fs::path unrelated = dir / "to.bin.notes.tmp";
  testing_support::write_file(fixed, "partial");
  testing_support::write_file(unique, "partial too");
  testing_support::write_file(unrelated, "not ours");
  const auto entries = [&] { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()); };
  const auto before = entries();

  platform::copy_file_with_metadata(from, to);
  EXPECT_EQ(testing_support::read_file(to), "new content");
  EXPECT_EQ(testing_support::read_file(fixed), "partial");
  EXPECT_EQ(testing_support::read_file(unique), "partial too");
  // A copy that fails leaves the destination as it was, and no temporary.
  EXPECT_THROW(platform::copy_file_with_metadata(dir / "missing.bin", to), fs::filesystem_error);
  EXPECT_EQ(testing_support::read_file(to), "new content");
  EXPECT_EQ(entries(), before);

  // Too young to be a dead writer's: kept; old enough: gone, the other files stay.
  EXPECT_EQ(platform::remove_leftover_temporaries(to, std::chrono::seconds(60)), 0u);
  for (const fs::path& p : {fixed, unique}) {
    platform::set_last_write_ns(p, platform::last_write_ns(p) - 120'000'000'000);
  }
  fs::permissions(fixed, fs::perms::owner_read);  // as a killed copy may leave it
  EXPECT_EQ(platform::remove_leftover_temporaries(to, std::chrono::seconds(60)), 2u);
  EXPECT_FALSE(fs::exists(fixed));
  EXPECT_FALSE(fs::exists(unique));
  EXPECT_EQ(testing_support::read_file(unrelated), "not ours");
  EXPECT_EQ(testing_support::read_file(to), "new content");
}

TEST(TemporaryNames, OnlyTheNamesThatTheWritersMake) {
  const std::filesystem::path target = platform::path_from_utf8("папка/data.win");
  struct Row {
    const char* name;
    bool ours;
  };
  const Row rows[] = {
      {"data.win.tmp", true},
      {"data.win.0123456789abcdef0123.tmp", true},
      {"data.win.0123456789ABCDEF0123.tmp", false},
      {"data.win.0123456789abcdef012.tmp", false},
      {"data.win.0123456789abcdef0123.tmpx", false},
      {"data.winx.tmp", false},
      {"data.win", false},
      {"data.orig.win.tmp", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::is_temporary_name_for(target.parent_path() / row.name, target), row.ours);
  }
  EXPECT_TRUE(platform::is_temporary_name_for(platform::unique_temporary_for(target), target));
}

// ---- proxy bypass by the Windows rules -------------------------------------

TEST(SystemProxy, BypassListByTheWindowsRules) {
  const auto proxy = platform::detail::parse_system_proxy("p:8080", "<local>;10.*;*.corp;exact.example.org", "https");
  ASSERT_TRUE(proxy.has_value());
  struct Row {
    const char* host;
    bool bypassed;
  };
  const Row rows[] = {
      {"intranet", true},           // <local>: no dot in the name
      {"10.1.2.3", true},           // a wildcard at the end
      {"110.1.2.3", false},         // ... anchored at the start
      {"build.corp", true},         // a wildcard at the start
      {"BUILD.CORP", true},         // letter case ignored
      {"corp.example", false},      // "*.corp" is anchored at the end
      {"exact.example.org", true},  // no wildcard: the whole name
      {"sub.exact.example.org", false},
      {"builds.velmora-translation.ru", false},
      {"[::1]", false},  // an address with colons is not a local name
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(platform::bypasses_proxy(*proxy, row.host), row.bypassed);
  }
  // libcurl's own list keeps only what it can match: plain suffixes.
  EXPECT_EQ(proxy->bypass, "corp,exact.example.org");
}

// ---- environment, system texts, file sharing --------------------------------

#include <memory>

#include "platform/system_error.h"
#include "support/scoped_env.h"

TEST(Environment, ValuesAreUtf8WhateverTheCodePage) {
  // A profile folder of a Russian user; on Windows the narrow environment
  // holds it in code page 1251, the wide one as it is.
  const std::string value = "C:\\Users\\Игрок\\AppData\\Local";
  {
    testing_support::ScopedEnv env("VELMORA_PLATFORM_TEST_VALUE", value);
    EXPECT_EQ(platform::environment_variable("VELMORA_PLATFORM_TEST_VALUE"), value);
  }
  EXPECT_EQ(platform::environment_variable("VELMORA_PLATFORM_TEST_VALUE"), std::nullopt);
}

TEST(SystemError, TextsOfTheSystemAreUtf8) {
  // ERROR_FILE_NOT_FOUND / ENOENT, and a real failure of a copy.
  const std::string text = platform::system_category().message(2);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(platform::utf8_error_offset(text), std::string_view::npos) << text;
  TempDir dir;
  try {
    platform::copy_file_with_metadata(dir / platform::path_from_utf8("нет.txt"), dir / "b.txt");
    FAIL() << "copying a missing file succeeded";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(platform::utf8_error_offset(e.what()), std::string_view::npos) << e.what();
    EXPECT_EQ(platform::utf8_error_offset(e.code().message()), std::string_view::npos) << e.code().message();
    EXPECT_EQ(e.code().message(), text);
  }
}

// Not "ReplaceFile": with windows.h included that is the name of a Windows function.
TEST(Utf8Pieces, AnUnfinishedLastCharacterIsHeldBack) {
  const struct {
    std::string text;
    std::size_t whole;
  } rows[] = {
      {"", 0},
      {"plain", 5},
      {"да", 4},                 // two whole two-byte letters
      {"д\xD0", 2},              // the second letter's first byte only
      {"x\xE2\x80", 1},          // two of a three-byte character's bytes
      {"x\xF0\x9F\x98", 1},      // three of a four-byte character's bytes
      {"x\xF0\x9F\x98\x80", 5},  // all four
      {"x\x80\x80\x80\x80", 5},  // continuation bytes without a lead: no UTF-8, passed on
      {"x\xFF", 2},              // no UTF-8 at all: passed on
  };
  for (const auto& row : rows) {
    EXPECT_EQ(platform::complete_utf8_prefix(row.text), row.whole) << testing::PrintToString(row.text);
  }
}

TEST(ReplaceFileUnderAReader, SucceedsWhileAReaderStillHasTheTargetOpen) {
  // Readers (this program's ifstream, the game) open the settings file
  // without delete sharing; on Windows a rename over it fails until they
  // close it, which they do soon.
  TempDir dir;
  write_file(dir / "s.ini", "old");
  write_file(dir / "s.ini.tmp", "new");
  auto reader = std::make_unique<std::ifstream>(dir / "s.ini", std::ios::binary);
  ASSERT_TRUE(reader->is_open());
  std::atomic<bool> closing{false};
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    closing = true;
    reader.reset();
  });
  platform::replace_file(dir / "s.ini.tmp", dir / "s.ini");
  // Elsewhere a rename never waits for readers.
  const bool waited = closing;
  closer.join();
  if (platform::current_os() == platform::Os::windows) {
    EXPECT_TRUE(waited) << "replaced while the reader had it open";
  }
  EXPECT_EQ(read_file(dir / "s.ini"), "new");
  EXPECT_FALSE(fs::exists(dir / "s.ini.tmp"));
}

TEST(Process, AProgramThatCannotStartIsNamedInUtf8) {
  // Letters outside every ANSI code page of Russian Windows; a program that
  // is missing, and a file that is no program (the system's text for it
  // has an insert for the file, "%1").
  TempDir dir;
  const fs::path missing = dir / platform::path_from_utf8("нет_ώ_日本.exe");
  const fs::path not_a_program = dir / platform::path_from_utf8("не_программа_ώ.exe");
  write_file(not_a_program, "just text, no program\n");
  fs::permissions(not_a_program, fs::perms::owner_all);
  for (const fs::path& program : {missing, not_a_program}) {
    SCOPED_TRACE(platform::utf8(program));
    platform::ProcessSpec command;
    command.program = program;
    try {
      platform::run_and_wait(command);
      FAIL() << "it started";
    } catch (const std::system_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("не удалось запустить " + platform::utf8(program) + ": ", 0), 0u) << what;
      EXPECT_EQ(what.find("%1"), std::string::npos) << what;
      EXPECT_GT(what.size(), ("не удалось запустить " + platform::utf8(program) + ": ").size()) << what;
      EXPECT_EQ(platform::utf8_error_offset(what), std::string_view::npos) << what;
      EXPECT_NE(e.code().value(), 0);
    }
  }
}

TEST(OwnerOnlyFile, NobodyElseHasAccessAndAnExistingFileIsKept) {
  TempDir dir;
  const fs::path key = dir / platform::path_from_utf8("ключ.pem");
  platform::create_owner_only_file(key);
  EXPECT_TRUE(fs::exists(key));
  write_file(key, "secret");
  EXPECT_THROW(platform::create_owner_only_file(key), fs::filesystem_error);
  EXPECT_EQ(read_file(key), "secret");
  // An ordinary file made in the same folder is not owner-only there.
  write_file(dir / "plain.txt", "x");
  fs::permissions(dir / "plain.txt", fs::perms::others_read, fs::perm_options::add);
  EXPECT_FALSE(platform::is_owner_only(dir / "plain.txt"));
  if (platform::running_under_wine()) {
    GTEST_SKIP() << "the file's own access list: Wine keeps none (a file reads back Wine's default list); "
                    "OwnerOnlyDescriptor.* checks the list it is created with";
  }
  EXPECT_TRUE(platform::is_owner_only(key));
}

#if defined(_WIN32)
#include "platform/owner_only_win.h"
#endif

TEST(OwnerOnlyDescriptor, AllowsTheUserAloneAndNothingIsInherited) {
#if defined(_WIN32)
  std::vector<unsigned char> me = platform::win::current_user_sid();
  std::vector<unsigned char> created = platform::win::owner_only_descriptor(me);
  // What a new owner-only file gets: a protected list with one entry, full
  // access for the user.
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(created.data(), &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(created.data(), &present, &list, &defaulted));
  ASSERT_TRUE(present && list);
  ASSERT_EQ(list->AceCount, 1);
  void* entry = nullptr;
  ASSERT_TRUE(GetAce(list, 0, &entry));
  EXPECT_EQ(static_cast<ACE_HEADER*>(entry)->AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(entry)->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
  EXPECT_TRUE(EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, me.data()));
  EXPECT_TRUE(platform::win::allows_only(created.data(), me));

  // Everyone (S-1-1-0): the same list is not everyone's alone.
  std::vector<unsigned char> everyone(SECURITY_MAX_SID_SIZE);
  DWORD everyone_size = static_cast<DWORD>(everyone.size());
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone.data(), &everyone_size));
  EXPECT_FALSE(platform::win::allows_only(created.data(), everyone));

  // Lists that let others in: one entry more for everyone, the user's entry
  // alone but not protected (the folder's rights apply), no list at all.
  struct Row {
    const char* name;
    bool everyone_reads;
    bool is_protected;
    bool has_list;
  };
  for (const Row& row : {Row{"everyone reads too", true, true, true}, Row{"inherits", false, false, true},
                         Row{"no list", false, true, false}}) {
    std::vector<unsigned char> acl_buffer(1024);
    auto* acl = reinterpret_cast<ACL*>(acl_buffer.data());
    ASSERT_TRUE(InitializeAcl(acl, static_cast<DWORD>(acl_buffer.size()), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, me.data()));
    if (row.everyone_reads) {
      ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ, everyone.data()));
    }
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, row.has_list ? acl : nullptr, FALSE));
    if (row.is_protected) {
      ASSERT_TRUE(SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    }
    EXPECT_FALSE(platform::win::allows_only(&descriptor, me)) << row.name;
  }
#else
  GTEST_SKIP() << "a Windows security descriptor (POSIX files: OwnerOnlyFile.*)";
#endif
}

#include "platform/file_time.h"

TEST(FileTime, SystemTimeOfAFileTimeIsTheTimeItWasSetTo) {
  TempDir dir;
  write_file(dir / "f", "x");
  using namespace std::chrono;
  const sys_seconds when = sys_days(year(2024) / 5 / 17) + hours(13) + minutes(4) + seconds(5);
  fs::last_write_time(dir / "f", file_clock::from_sys(when));
  EXPECT_EQ(time_point_cast<seconds>(platform::to_system_time(fs::last_write_time(dir / "f"))), when);
}

// Windows' attributes as the walks take them. A junction, the link a player
// can make without rights, is a folder and a reparse point at once: it is a
// link, never walked into, so that removing a tree that holds one removes
// the junction alone and not what it points to. Wine shows no reparse point
// at all (it makes no junction, and shows a host's symbolic link as what it
// points to), so the rule is shown here on the attribute values.
TEST(WindowsAttributes, EveryReparsePointIsALinkAndOnlyAPlainFolderIsWalkedInto) {
  struct Row {
    const char* name;
    std::uint32_t attributes;
    platform::EntryKind kind;
  };
  constexpr std::uint32_t READONLY = 0x1, HIDDEN = 0x2, DIRECTORY = 0x10, ARCHIVE = 0x20, DEVICE = 0x40, NORMAL = 0x80,
                          REPARSE_POINT = 0x400;
  const Row rows[] = {
      {"junction or folder link", DIRECTORY | REPARSE_POINT, platform::EntryKind::link},
      {"read-only hidden junction", DIRECTORY | REPARSE_POINT | READONLY | HIDDEN, platform::EntryKind::link},
      {"file link", ARCHIVE | REPARSE_POINT, platform::EntryKind::link},
      {"folder", DIRECTORY, platform::EntryKind::directory},
      {"read-only folder", DIRECTORY | READONLY, platform::EntryKind::directory},
      {"file", ARCHIVE, platform::EntryKind::regular},
      {"file with no other attribute", NORMAL, platform::EntryKind::regular},
      {"device", DEVICE, platform::EntryKind::other},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platform::detail::kind_of_windows_attributes(row.attributes), row.kind) << row.name;
  }
}
