/*
 * Takes the updater's entry layer through its steps: a command line becomes either options or an
 * exit code, the options and the executable's name select a mode, and run_main joins the two,
 * resolves the game folder and calls the handler of that mode. Parsing and mode choice are checked
 * by tables of rows. The run_main tests put lambdas in place of the real handlers and look at what
 * these receive, at the exit code and at the text written. At the end the worker that starts the
 * game runs on a thread of its own, with a guard registered around it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "test_host.h"
#include "update_protocol/versions.h"
#include "updater/entry/app.h"
#include "updater/entry/dispatch.h"
#include "updater/entry/options.h"
#include "updater/entry/single_instance.h"
#include "updater/window/update_job.h"

namespace fs = std::filesystem;
using namespace updater;

namespace {

// Puts a program name in front, because parse_args takes a whole argv. The rows below list only
// what follows the name.
ParsedArgs parse(std::vector<std::string> args) {
  args.insert(args.begin(), "velmora-updater");
  return parse_args(args);
}

}  // namespace

// An empty install_dir means that no folder was given; run_main then falls back to the
// application's folder. The second command line mixes the spaced and the "=" form, and passes
// --patch with --wrapper: --wrapper must not count as a second mode, or the pair would be refused
// like --patch with --check.
TEST(ParseArgs, DefaultsAndCombinableOptions) {
  ParsedArgs none = parse({});
  ASSERT_TRUE(none.options);
  EXPECT_EQ(none.options->interval, 5);
  EXPECT_EQ(none.options->versions_url, update_protocol::VERSIONS_URL);
  EXPECT_EQ(none.options->base_url, update_protocol::BUILDS_URL);
  EXPECT_EQ(none.options->install_dir, "");

  ParsedArgs all = parse({"--patch", "--wrapper", "--interval", "12", "--install-dir", "Игра", "--versions-url",
                          "https://h/v", "--base-url=https://h/b/"});
  ASSERT_TRUE(all.options);
  EXPECT_TRUE(all.options->patch);
  EXPECT_TRUE(all.options->wrapper);
  EXPECT_EQ(all.options->interval, 12);
  EXPECT_EQ(all.options->install_dir, "Игра");
  EXPECT_EQ(all.options->versions_url, "https://h/v");
  EXPECT_EQ(all.options->base_url, "https://h/b/");
}

// A refused command line has no options and exit code 2. A flag is refused with whatever value it
// is given, "false" and "0" included, so --check=false neither runs the check nor is quietly
// ignored.
TEST(ParseArgs, MalformedCommandLinesExitWith2) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"unknown option", {"--bogus"}},
      {"stray positional", {"extra"}},
      {"two mode flags", {"--patch", "--check"}},
      {"two other mode flags", {"--watch", "--selftest"}},
      {"non-integer interval", {"--interval", "five"}},
      {"fractional interval", {"--interval", "1.5"}},
      {"missing value", {"--install-dir"}},
      {"a mode flag with a value", {"--check=false"}},
      {"a mode flag with a number", {"--consume-request=0"}},
      {"a mode flag with a true value", {"--selftest=true"}},
      {"another flag with a value", {"--wrapper=1"}},
      {"hexadecimal interval", {"--interval", "0x10"}},
      {"interval with an exponent", {"--interval", "1e1"}},
      {"empty interval", {"--interval="}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ParsedArgs p = parse(row.args);
    EXPECT_FALSE(p.options);
    EXPECT_EQ(p.exit_code, 2);
  }
}

// Leading zeros do not make a number octal: "010" is 10, where a conversion that detects the base
// would give 8. Zero and negative values pass the parser, so a parsed interval carries no promise
// of being positive.
TEST(ParseArgs, IntegersAreDecimalAndARepeatedOptionTakesItsLastValue) {
  struct Row {
    std::vector<std::string> args;
    int interval;
  };
  const Row rows[] = {
      {{"--interval", "010"}, 10},
      {{"--interval", "007"}, 7},
      {{"--interval", "0"}, 0},
      {{"--interval", "000"}, 0},
      {{"--interval", "+12"}, 12},
      {{"--interval", "-010"}, -10},
      {{"--interval", "3", "--interval=010"}, 10},
  };
  for (const auto& row : rows) {
    // The last argument is different in each row, so it is enough to name the row that failed.
    SCOPED_TRACE(row.args.back());
    ParsedArgs p = parse(row.args);
    ASSERT_TRUE(p.options) << p.exit_code;
    EXPECT_EQ(p.options->interval, row.interval);
  }
  // The last value wins in either spelling: --install-dir x followed by --install-dir=y gives "y".
  ParsedArgs urls = parse({"--versions-url", "https://a/v", "--install-dir", "x", "--versions-url", "https://b/v",
                           "--install-dir=y", "--base-url", "https://a/", "--base-url", "https://b/"});
  ASSERT_TRUE(urls.options);
  EXPECT_EQ(urls.options->versions_url, "https://b/v");
  EXPECT_EQ(urls.options->install_dir, "y");
  EXPECT_EQ(urls.options->base_url, "https://b/");
}

// Two modes together would exit with 2, so the success of this pair shows that --elevated is kept
// out of the count of modes.
TEST(ParseArgs, TheElevatedCopysMarkerGoesWithTheUninstallerAndIsNoMode) {
  ParsedArgs elevated = parse({"--uninstall", "--elevated", "--install-dir", "D:\\"});
  ASSERT_TRUE(elevated.options);
  EXPECT_TRUE(elevated.options->uninstall);
  EXPECT_TRUE(elevated.options->elevated);
  EXPECT_FALSE(parse({"--uninstall"}).options->elevated);
  EXPECT_EQ(parse({"--elevated=true"}).exit_code, 2) << "a flag takes no value";
}

// Success without options: a caller has to test options, not a zero exit code, to know whether
// there is a mode to run.
TEST(ParseArgs, HelpExitsWithZero) {
  ParsedArgs p = parse({"--help"});
  EXPECT_FALSE(p.options);
  EXPECT_EQ(p.exit_code, 0);
}

TEST(ChooseMode, OptionAndFileNameInDispatchOrder) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* exe;
    const char* mode;
  };
  // Rows that set a file name against an option fix the order of the checks. With deltarune.exe,
  // --consume-request still wins, while --recover and --patch lose to the name; with the
  // uninstaller's name, --selftest wins, while --watch and --check lose. Moving a mode in that
  // order changes what a renamed executable does.
  const Row rows[] = {
      {"no option opens the update window", {}, "velmora-updater", "update"},
      {"patch opens the update window", {"--patch", "--wrapper"}, "update.exe", "update"},
      {"launcher wrapper by name", {}, "deltarune.exe", "game-wrapper"},
      {"wrapper name wins over recover", {"--recover"}, "deltarune.exe", "game-wrapper"},
      {"wrapper name wins over patch", {"--patch"}, "deltarune.exe", "game-wrapper"},
      {"recover", {"--recover"}, "velmora-updater", "recover"},
      {"uninstaller name beats watch", {"--watch"}, "velmora-uninstaller.exe", "uninstall"},
      {"uninstaller name beats check", {"--check"}, "velmora-uninstaller", "uninstall"},
      {"selftest comes before the uninstaller name", {"--selftest"}, "velmora-uninstaller.exe", "selftest"},
      {"command-line mode beats the wrapper name", {"--consume-request"}, "deltarune.exe", "consume-request"},
      {"check", {"--check"}, "velmora-updater", "check"},
      {"watch", {"--watch"}, "velmora-updater", "watch"},
      {"install agent", {"--install-agent"}, "velmora-updater", "install-agent"},
      {"remove agent", {"--remove-agent"}, "velmora-updater", "remove-agent"},
      {"uninstall option", {"--uninstall"}, "velmora-updater", "uninstall"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ParsedArgs p = parse(row.args);
    ASSERT_TRUE(p.options);
    const Mode& mode = choose_mode(*p.options, row.exe);
    EXPECT_EQ(mode.name, row.mode);
    // Of the modes listed, just these three are window modes. The std::string is needed because ==
    // on two const char* compares addresses, not text.
    EXPECT_EQ(mode.window, std::string(row.mode) == "update" || std::string(row.mode) == "recover" ||
                               std::string(row.mode) == "game-wrapper");
  }
}

TEST(RunMain, HandsTheResolvedGameFolderToTheChosenModeAndTurnsFailuresInto1) {
  if (!testing_support::symlinks_supported()) GTEST_SKIP() << "no symbolic links on this system";
  testing_support::TempDir dir;
  fs::create_directories(dir / "real" / "game");
  fs::create_directory_symlink(dir / "real", dir / "link");

  fs::path seen;
  const Host host = testing_support::test_host(platform::current_os());
  ModeHandlers handlers;
  // 7 is none of the codes run_main gives by itself here (0, 1 and 2), so getting it back proves
  // that the handler's own result is passed through.
  handlers.recover = [&](const Options&, const fs::path& game_dir) {
    seen = game_dir;
    return 7;
  };
  handlers.update = [](const Options&, const fs::path&) -> int { throw std::runtime_error("boom"); };

  // "link/game" is relative and goes through the symbolic link. It is resolved against the working
  // folder, dir.path(), and the handler must get the real path behind the link.
  Process process{
      {"velmora-updater", "--recover", "--install-dir", "link/game"}, "velmora-updater", dir / "app", dir.path(), {}};
  EXPECT_EQ(run_main(process, handlers, host), 7);
  EXPECT_EQ(seen, fs::canonical(dir / "real" / "game"));

  // Without --install-dir the handler gets the application's folder, dir / "app". That folder is
  // never created here, so the fallback must not depend on its existence.
  process.argv = {"velmora-updater", "--recover"};
  EXPECT_EQ(run_main(process, handlers, host), 7);
  EXPECT_EQ(seen, dir / "app");

  // No option selects the update mode, whose handler throws: run_main has to catch the exception
  // and return 1.
  process.argv = {"velmora-updater"};
  EXPECT_EQ(run_main(process, handlers, host), 1);

  process.argv = {"velmora-updater", "--patch", "--check"};
  EXPECT_EQ(run_main(process, handlers, host), 2);
}

TEST(RunMain, PatchClearsAPendingRequestBeforeTheWindowOpens) {
  testing_support::TempDir dir;
  const fs::path ini = dir / "s.ini";
  const Host host = testing_support::test_host(platform::current_os(), {}, ini);
  testing_support::write_file(ini, "[VELMORA]\nvel_request_patch = 1\n");
  std::string seen;
  ModeHandlers handlers;
  // Reads the settings while the handler runs. A look at the file after run_main could not tell a
  // request cleared before the window from one cleared after it.
  handlers.update = [&](const Options&, const fs::path&) {
    seen = testing_support::read_file(ini);
    return 0;
  };
  Process process{{"velmora-updater", "--patch"}, "velmora-updater", dir.path(), dir.path(), {}};
  EXPECT_EQ(run_main(process, handlers, host), 0);
  // Clearing the request rewrites the file, hence the native line ends and the blank line after
  // the section. The later run without --patch is compared with the plain text, because there the
  // file must stay untouched byte for byte.
  EXPECT_EQ(seen, testing_support::native_lines("[VELMORA]\nvel_request_patch = 0\n\n"));
  // Without --patch the request is left for the game's next run.
  testing_support::write_file(ini, "[VELMORA]\nvel_request_patch = 1\n");
  process.argv = {"velmora-updater"};
  EXPECT_EQ(run_main(process, handlers, host), 0);
  EXPECT_EQ(seen, "[VELMORA]\nvel_request_patch = 1\n");
}

TEST(AppDir, HoldsTheRunningExecutable) {
  EXPECT_TRUE(app_dir().is_absolute());
  // The name of this test's own binary: renaming the build target means changing it here too.
  const std::string name =
      platform::current_os() == platform::Os::windows ? "updater_entry_test.exe" : "updater_entry_test";
  EXPECT_TRUE(fs::exists(app_dir() / name));
  EXPECT_EQ(executable_name(), name);
  EXPECT_EQ(platform::platform_id(), "win");  // Linux takes the Windows layout
}

TEST(RunMain, HelpAndUsageErrorsReachTheCallerInRussian) {
  std::vector<std::pair<platform::OutputStream, std::string>> written;
  Process process{{}, "velmora-updater", "/app", "/", {}};
  const Host host = testing_support::test_host(platform::current_os());
  process.write = [&](platform::OutputStream stream, std::string_view text) { written.emplace_back(stream, text); };
  ModeHandlers handlers;
  handlers.check = [](const Options&, const fs::path&) { return 0; };
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int code;
    platform::OutputStream stream;
    std::string begins;  // the first line
  };
  const Row rows[] = {
      {"help", {"--help"}, 0, platform::OutputStream::out, "Обновление перевода от Velmora"},
      {"version", {"--version"}, 0, platform::OutputStream::out, "velmora-updater " VELMORA_PROGRAM_VERSION "\n"},
      {"unknown option", {"--bogus"}, 2, platform::OutputStream::err, "Лишние аргументы: --bogus\n"},
      {"stray arguments", {"one", "two"}, 2, platform::OutputStream::err, "Лишние аргументы: "},
      {"two modes",
       {"--patch", "--check"},
       2,
       platform::OutputStream::err,
       "Можно указать не более одного из режимов: "},
      {"missing value",
       {"--install-dir"},
       2,
       platform::OutputStream::err,
       "Не задано значение параметра --install-dir\n"},
      {"not a number", {"--interval", "soon"}, 2, platform::OutputStream::err, "--interval: ожидается целое"},
      {"a flag with a value", {"--check=1"}, 2, platform::OutputStream::err, "--check: флаг не принимает значения"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The write callback appends to this one vector, so without clearing it the count of one below
    // would fail from the second row on.
    written.clear();
    process.argv = {"velmora-updater"};
    process.argv.insert(process.argv.end(), row.args.begin(), row.args.end());
    EXPECT_EQ(run_main(process, handlers, host), row.code);
    // The whole message must come in a single write. Fatal, because the next lines read
    // written[0].
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].first, row.stream);
    const std::string& text = written[0].second;
    // rfind with position 0 tries only the start of the text, so a result of 0 means "begins
    // with".
    EXPECT_EQ(text.rfind(row.begins, 0), 0u) << text;
    // Fragments of English help and error wording, none of which may show up in the Russian text.
    // The search is case-sensitive, so the option name --interval does not match "INT".
    for (const char* english : {"Usage", "Options", "OPTIONS", "Print this help", "not expected", "At most", "Run with",
                                "required", "TEXT", "INT"}) {
      EXPECT_EQ(text.find(english), std::string::npos) << english << " in:\n" << text;
    }
    if (row.code == 2) {
      EXPECT_NE(text.find("Подробнее: --help"), std::string::npos) << text;
    }
  }
  // An answer of a mode prints nothing of its own.
  written.clear();
  process.argv = {"velmora-updater", "--check"};
  EXPECT_EQ(run_main(process, handlers, host), 0);
  EXPECT_TRUE(written.empty());
}

// The done page's game start runs on a worker of the window: it gives the
// window mode's guard up before the game starts, and takes it back when the
// game cannot be started, for the window that stays open.
TEST(StartGameWorker, HandsTheGuardOnOnlyWhenTheGameStarts) {
  struct Row {
    const char* name;
    bool game_installed;
  };
  // The two cases differ only in whether the game's executable exists in the folder.
  for (const Row& row : {Row{"the game starts", true}, Row{"the game cannot start", false}}) {
    SCOPED_TRACE(row.name);
    testing_support::TempDir dir;
    const fs::path game = dir / "game";
    fs::create_directories(game);
    if (row.game_installed) {
      testing_support::install_stand_in(game / "DELTARUNE.exe", {testing_support::action({"write", "started", "yes"})});
    }
    SingleInstance guard;
    // The worker is handed only ctx, so the guard reaches it through this registration.
    register_window_guard(&guard);
    JobContext ctx;
    ctx.host = testing_support::test_host(platform::current_os());
    ctx.game_dir = game;
    std::thread worker([&ctx] { start_game_worker(ctx); });
    // Joining first means that the guard and the event queue are final when they are read below,
    // and that ctx outlives the thread that refers to it.
    worker.join();
    // Must come before the guard goes out of scope at the end of the pass, or the registration
    // would point to a destroyed object.
    register_window_guard(nullptr);

    // Released after a start, held after a failure: the window that stays open still needs it.
    EXPECT_EQ(guard.released(), row.game_installed);
    std::vector<WindowEvent> events;
    while (auto e = ctx.events.try_take()) events.push_back(*e);
    if (row.game_installed) {
      EXPECT_EQ(events, std::vector<WindowEvent>{WindowEvent::of(KIND_GAME_STARTED)});
      EXPECT_TRUE(testing_support::wait_until([&] { return fs::exists(game / "started"); }, std::chrono::seconds(20)));
    } else {
      const std::string reason = "Не найден файл игры: " + platform::utf8(game / "DELTARUNE.exe");
      EXPECT_EQ(events, std::vector<WindowEvent>{WindowEvent::error("Не удалось запустить игру", reason)});
    }
  }
}
