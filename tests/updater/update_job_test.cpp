// The check worker and the update job end to end, without a window: the real
// builds server, signed releases, the sample patcher as the patcher tool, a
// real game folder and settings file. Runs under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "job_runner.h"
#include "release_sandbox.h"
#include "platform/text.h"
#include "support/child_process.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/window/update_job.h"

namespace fs = std::filesystem;
using namespace sandbox_testing;
using updater::JobContext;
using updater::WindowEvent;

TEST(UpdateJob, FirstInstallOfTheNewestVersion) {
  ReleaseSandbox s;
  const auto before = s.game_files();
  JobContext ctx;
  prepare(ctx, s);
  std::vector<std::string> steps;
  ctx.step_started = [&](std::string_view step) { steps.emplace_back(step); };
  auto events = run_job(ctx, updater::update_worker);

  ASSERT_EQ(kinds(events), std::vector<std::string>{"updated"}) << events.back().details;
  EXPECT_EQ(ctx.local_version, "2.0");
  EXPECT_EQ(steps, (std::vector<std::string>{"check", "download", "verify", "unpack", "pause", "patch", "copies",
                                             "install", "record", "baseline", "done"}));
  for (const auto& t : updater::platform_targets(s.game, "win").targets) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(read_file(t.target).rfind("untranslated " + t.name + " +ru 2.0", 0), 0u);
    EXPECT_EQ(read_file(t.backup), before.at(platform::utf8(fs::relative(t.target, s.game))));
    EXPECT_EQ(fs::last_write_time(t.backup), s.original_time);
  }
  EXPECT_NE(read_file(s.game / "data.win").find("velmora_translation_version=2.0"), std::string::npos);
  EXPECT_EQ(read_file(s.game / "chapter1_windows" / "lang" / "ru.txt"), "перевод 2.0");
  EXPECT_TRUE(fs::is_directory(s.game / "chapter3_windows" / "empty"));
  EXPECT_EQ(read_file(s.game / "ru_data.json"), "{\"version\":\"2.0\"}");
  EXPECT_EQ(s.host.settings.current_version(), "2.0");
  EXPECT_EQ(s.host.settings.latest_cached_version(), "2.0");
  const updater::Baseline state = updater::read_baseline(s.game);
  EXPECT_EQ(state.version, "2.0");
  for (const auto& [name, hash] : updater::compute_target_hashes(s.game, "win")) {
    ASSERT_NE(state.find(name), nullptr) << name;
    EXPECT_EQ(state.find(name)->sha256, hash);
  }
  EXPECT_TRUE(s.staging_folders().empty());
  // Nothing of 1.0 was fetched.
  EXPECT_EQ(s.server().count("/1.0/patch.zip"), 0u);

  // The bar: download up to 55, unpacking up to 62, one value per target,
  // then 94 for the install.
  std::vector<int> values;
  for (const auto& e : events) {
    if (e.kind == "progress" && e.value) values.push_back(*e.value);
  }
  ASSERT_GE(values.size(), 7u);
  EXPECT_EQ(std::vector<int>(values.end() - 6, values.end()), (std::vector<int>{69, 76, 83, 90, 97, 94}));
  EXPECT_EQ(values[values.size() - 7], 62);
  for (size_t i = 0; i + 6 < values.size(); ++i) EXPECT_LE(values[i], 62);
}

TEST(UpdateJob, NewerVersionAlreadyKnownSkipsTheVersionsList) {
  ReleaseSandbox s;
  s.host.settings.write_ini_values({{"vel_version", "1.0"}, {"vel_latest_version", "2.0"}});
  JobContext ctx;
  prepare(ctx, s);
  auto events = run_job(ctx, updater::update_worker);
  ASSERT_EQ(kinds(events), std::vector<std::string>{"updated"}) << events.back().details;
  EXPECT_EQ(s.server().count("/versions"), 0u);
  EXPECT_EQ(s.server().count("/2.0/patch.zip"), 1u);
  EXPECT_EQ(s.host.settings.current_version(), "2.0");
}

TEST(UpdateJob, NothingNewerEndsUpToDateWithNothingDownloaded) {
  ReleaseSandbox s;
  s.host.settings.write_ini_values({{"vel_version", "2.0"}});
  const auto before = s.game_files();
  JobContext ctx;
  prepare(ctx, s);
  auto events = run_job(ctx, updater::update_worker);
  EXPECT_EQ(kinds(events), std::vector<std::string>{"up_to_date"});
  EXPECT_EQ(s.server().count("/versions"), 1u);
  EXPECT_EQ(s.server().count("/2.0/patch.zip"), 0u);
  EXPECT_EQ(s.game_files(), before);
  EXPECT_TRUE(s.staging_folders().empty());
}

TEST(UpdateJob, RecoveryReinstallsTheInstalledVersionAndLogsIt) {
  ReleaseSandbox s;
  JobContext first;
  prepare(first, s);
  ASSERT_EQ(kinds(run_job(first, updater::update_worker)), std::vector<std::string>{"updated"});
  // A game update puts untranslated files back; recovery deletes the backups
  // and rebuilds from the current files.
  for (const auto& t : updater::platform_targets(s.game, "win").targets) {
    write_file(t.target, "game update " + t.name);
    fs::remove(t.backup);
  }
  JobContext ctx;
  prepare(ctx, s);
  ctx.force_patch = true;
  auto events = run_job(ctx, updater::update_worker);
  ASSERT_EQ(kinds(events), std::vector<std::string>{"updated"}) << events.back().details;
  EXPECT_EQ(s.server().count("/2.0/patch.zip"), 2u);
  EXPECT_EQ(read_file(s.game / "chapter4_windows" / "data.win"), "game update ch4 +ru 2.0");
  EXPECT_EQ(read_file(s.game / "chapter4_windows" / "data.orig.win"), "game update ch4");
  EXPECT_NE(read_file(updater::agent_dir(s.game) / "agent.log").find("] Перевод восстановлен"), std::string::npos);
}

TEST(UpdateJob, RecoveryWithoutServerInstallsTheRecordedVersion) {
  ReleaseSandbox s;
  s.host.settings.write_ini_values({{"vel_version", "1.0"}, {"vel_latest_version", "2.0"}});
  s.server().set_fault("/versions", testing_support::Fault::answer(503));
  JobContext ctx;
  prepare(ctx, s);
  ctx.force_patch = true;
  auto events = run_job(ctx, updater::update_worker);
  ASSERT_EQ(kinds(events), std::vector<std::string>{"updated"}) << events.back().details;
  EXPECT_EQ(s.host.settings.current_version(), "2.0");
}

TEST(UpdateJob, FailuresEndOnTheErrorPageAndTouchNothing) {
  struct Row {
    const char* name;
    std::function<void(ReleaseSandbox&)> breakage;
    std::string details;  // the message, or its start
  };
  const Row rows[] = {
      {"tampered archive",
       [](ReleaseSandbox& s) {
         std::string zip = read_file(s.builds / "2.0" / "patch.zip");
         zip[zip.size() / 2] ^= 1;
         write_file(s.builds / "2.0" / "patch.zip", zip);
       },
       "guard: signature rejected"},
      {"archive signed for another version",
       [](ReleaseSandbox& s) {
         // Removed first: MinGW's copy_file refuses to overwrite.
         fs::remove(s.builds / "2.0" / "patch.zip.sig");
         fs::copy_file(s.builds / "1.0" / "patch.zip.sig", s.builds / "2.0" / "patch.zip.sig");
       },
       "guard: signature rejected"},
      {"missing patch file",
       [](ReleaseSandbox& s) {
         auto members = release_members("2.0");
         std::erase_if(members, [](const ZipMember& m) { return m.name == "ch3/data.win.json"; });
         s.publish("2.0", members);
       },
       "В patch.zip отсутствует ch3/data.win.json"},
      {"failing patcher",
       [](ReleaseSandbox& s) {
         auto members = release_members("2.0");
         for (auto& m : members) {
           if (m.name == "ch4/data.win.json") m.content = R"({"fail_with": 9})";
         }
         s.publish("2.0", members);
       },
       "Не удалось пропатчить ch4, код 9"},
      {"missing archive", [](ReleaseSandbox& s) { fs::remove(s.builds / "2.0" / "patch.zip"); }, ""},
      {"no patcher tool",
       [](ReleaseSandbox& s) { fs::remove(s.game / "velmora_update" / "bin" / "win" / "Weftpatch.exe"); },
       "Не найден компонент обновления: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ReleaseSandbox s;
    s.host.settings.write_ini_values({{"vel_version", "1.0"}});
    row.breakage(s);
    const auto before = s.game_files();
    JobContext ctx;
    prepare(ctx, s);
    auto events = run_job(ctx, updater::update_worker);
    ASSERT_EQ(kinds(events), std::vector<std::string>{"error"});
    EXPECT_EQ(events.back().heading, "Не удалось установить обновление");
    EXPECT_EQ(events.back().details.rfind(row.details, 0), 0u) << events.back().details;
    EXPECT_FALSE(events.back().details.empty());
    EXPECT_EQ(s.game_files(), before);
    EXPECT_EQ(s.host.settings.current_version(), "1.0");
    EXPECT_FALSE(fs::exists(updater::agent_state_path(s.game)));
    EXPECT_TRUE(s.staging_folders().empty());
  }
}

TEST(UpdateJob, NoPatcherIsSaidBeforeTheDownloadWithWhereItComesFrom) {
  ReleaseSandbox s;
  s.host.settings.write_ini_values({{"vel_version", "1.0"}});
  const fs::path tool = s.game / "velmora_update" / "bin" / "win" / "Weftpatch.exe";
  fs::remove(tool);
  JobContext ctx;
  prepare(ctx, s);
  auto events = run_job(ctx, updater::update_worker);
  ASSERT_EQ(kinds(events), std::vector<std::string>{"error"});
  EXPECT_EQ(events.back().details,
            "Не найден компонент обновления: " + platform::utf8(tool) +
                "\nОн входит в полный пакет перевода Velmora: распакуйте полный пакет в папку игры и запустите "
                "обновление снова.");
  EXPECT_EQ(s.server().count("/2.0/patch.zip"), 0u);
}

TEST(UpdateJob, CancelDuringTheDownloadEndsCancelledAndRemovesTheStagingFolder) {
  ReleaseSandbox s;
  // A slow archive, so that the job is still downloading when it is cancelled.
  testing_support::Fault slow;
  slow.drip_bytes = 64;
  slow.drip_interval = 0.05;
  s.server().set_fault("/2.0/patch.zip", slow);
  // The version text from the settings file goes into the staging folder's
  // name only as a plain name.
  s.host.settings.write_ini_values({{"vel_latest_version", "../x?y"}});
  JobContext ctx;
  prepare(ctx, s);
  std::thread worker([&] { updater::update_worker(ctx); });
  ASSERT_TRUE(s.server().wait_for_requests("/2.0/patch.zip", 1));
  const auto staging = s.staging_folders();
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_EQ(staging[0].parent_path(), s.tmp);
  EXPECT_EQ(staging[0].filename().string().rfind("velmora_update_.._x_y_", 0), 0u) << staging[0];
  ctx.cancel_event.set();
  worker.join();
  std::vector<WindowEvent> events;
  while (auto e = ctx.events.try_take()) events.push_back(*e);
  EXPECT_EQ(kinds(events), std::vector<std::string>{"cancelled"});
  EXPECT_TRUE(s.staging_folders().empty());
  EXPECT_EQ(s.host.settings.current_version(), "0");
}

// The window closed while the job unpacks, patches or begins the install:
// the job ends cancelled at that step, and the game folder, the settings
// file and the temporary folder are as they were.
TEST(UpdateJob, CancelAtEachLaterStepEndsCancelledThereAndTouchesNothing) {
  for (const std::string at : {"unpack", "patch", "install"}) {
    SCOPED_TRACE(at);
    ReleaseSandbox s;
    // The newest version already recorded: the check writes nothing.
    s.host.settings.write_ini_values({{"vel_version", "1.0"}, {"vel_latest_version", "2.0"}});
    const std::string settings = read_file(s.ini);
    const auto before = s.game_files();
    JobContext ctx;
    prepare(ctx, s);
    std::vector<std::string> steps;
    ctx.step_started = [&](std::string_view step) {
      steps.emplace_back(step);
      if (step == at) ctx.cancel_event.set();
    };
    auto events = run_job(ctx, updater::update_worker);

    EXPECT_EQ(kinds(events), std::vector<std::string>{"cancelled"}) << events.back().details;
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), at) << "went on after the cancel";
    EXPECT_EQ(s.game_files(), before);
    EXPECT_EQ(read_file(s.ini), settings);
    EXPECT_FALSE(fs::exists(updater::agent_state_path(s.game)));
    EXPECT_TRUE(s.staging_folders().empty());
  }
}

// Each HTTP fault against each resource the job fetches, on the real job and
// the real loopback server: the error page with the right heading and kind
// of message, nothing installed, the settings file unchanged to the byte, no
// staging folder left. A stall past the time-out is the transfer failure
// of the "reset" rows here; the HTTP suite shows the time-out itself.
TEST(UpdateJob, FaultMatrixOfTheFourResources) {
  using testing_support::Fault;
  // A second server whose certificate names another host: a fault redirects
  // a resource there.
  testing_support::TempDir wrong_host_root;
  testing_support::BuildsServer wrong_host(wrong_host_root.path(), testing_support::Tls::wrong_host);
  testing_support::ScopedEnv trust("SSL_CERT_FILE", wrong_host.ca_file().string());

  enum class Kind { status, transfer, signature, other };
  struct FaultRow {
    const char* name;
    std::function<Fault(const std::string& path)> fault;
    Kind content, signature;  // the kind of failure for a resource and for a signature file
  };
  const std::string transfer_start = "Не удалось загрузить ";
  const FaultRow faults[] = {
      {"status 503", [](const std::string&) { return Fault::answer(503); }, Kind::status, Kind::status},
      {"reset",
       [](const std::string&) {
         Fault f;
         f.reset_before_reply = true;
         return f;
       },
       Kind::transfer, Kind::transfer},
      {"short body",
       [](const std::string&) {
         Fault f;
         f.short_body = 4;
         return f;
       },
       Kind::transfer, Kind::transfer},
      // Without a length the body ends where the connection does: what came
      // is all there is, and it fails its signature.
      {"no length, cut short",
       [](const std::string&) {
         Fault f;
         f.no_content_length = true;
         f.short_body = 4;
         return f;
       },
       Kind::signature, Kind::signature},
      {"redirect loop", [](const std::string& path) { return Fault::redirect_to(path); }, Kind::other, Kind::other},
      {"wrong certificate host name",
       [&](const std::string& path) { return Fault::redirect_to(wrong_host.url(path.substr(1))); }, Kind::transfer,
       Kind::transfer},
  };
  struct Resource {
    const char* path;
    bool signature;
    bool versions_list;  // fetched only when the job must look for the newest version
  };
  const Resource resources[] = {{"/versions", false, true},
                                {"/versions.sig", true, true},
                                {"/2.0/patch.zip", false, false},
                                {"/2.0/patch.zip.sig", true, false}};

  for (const FaultRow& fault : faults) {
    for (const Resource& resource : resources) {
      SCOPED_TRACE(std::string(fault.name) + " on " + resource.path);
      ReleaseSandbox s;
      // With the newest version already recorded, the job goes straight to
      // the archive and the check writes nothing either way.
      s.host.settings.write_ini_values({{"vel_version", "1.0"}, {"vel_latest_version", "2.0"}});
      const std::string settings = read_file(s.ini);
      const auto before = s.game_files();
      s.server().set_fault(resource.path, fault.fault(resource.path));
      JobContext ctx;
      prepare(ctx, s);
      if (resource.versions_list) ctx.latest_version.clear();

      auto events = run_job(ctx, updater::update_worker);
      ASSERT_EQ(kinds(events), std::vector<std::string>{"error"}) << events.back().details;
      EXPECT_EQ(events.back().heading, "Не удалось установить обновление");
      const std::string& details = events.back().details;
      switch (resource.signature ? fault.signature : fault.content) {
        case Kind::status:
          EXPECT_EQ(details, "Сервер ответил ошибкой 503 (HTTP Error 503: Service Unavailable)");
          break;
        case Kind::transfer:
          EXPECT_EQ(
              details.rfind(
                  transfer_start + s.server().url(std::string(resource.path).substr(1)) + " после 2 попыток: ", 0),
              0u)
              << details;
          break;
        case Kind::signature:
          EXPECT_EQ(details, resource.signature ? "Некорректный размер подписи" : "guard: signature rejected");
          break;
        case Kind::other:
          EXPECT_EQ(details.find(transfer_start), std::string::npos) << details;
          EXPECT_NE(details.find("redirect"), std::string::npos) << details;
          break;
      }
      EXPECT_GE(s.server().count(resource.path), 1u);
      EXPECT_EQ(s.game_files(), before);
      EXPECT_EQ(read_file(s.ini), settings);
      EXPECT_FALSE(fs::exists(updater::agent_state_path(s.game)));
      EXPECT_TRUE(s.staging_folders().empty());
    }
  }
}

// A job killed mid-way (logoff, shutdown, a kill by name) cannot remove its
// staging folder; the next job does, but never the folder of a live job.
TEST(UpdateJob, StagingFoldersOfKilledJobsGoWhenTheNextJobStarts) {
  ReleaseSandbox s;
  testing_support::Fault stall;
  stall.stall_after = 100;
  s.server().set_fault("/2.0/patch.zip", stall);
  auto start_job_process = [&] {
    return std::make_unique<testing_support::ChildProcess>(
        std::vector<std::string>{WRITER_CHILD, "update", platform::utf8(s.ini), s.server().url("versions"),
                                 s.server().base_url(), platform::utf8(s.game)});
  };
  // The archive's request has come in and its file is open in a staging
  // folder other than `old`.
  auto wait_for_download = [&](std::size_t requests, const fs::path& old) -> std::optional<fs::path> {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      for (const auto& f : s.staging_folders()) {
        if (f != old && fs::exists(f / "patch.zip") && s.server().count("/2.0/patch.zip") >= requests) return f;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  };

  auto killed = start_job_process();
  const auto left_behind = wait_for_download(1, {});
  ASSERT_TRUE(left_behind) << killed->errors();
  killed->kill_hard();
  ASSERT_EQ(s.staging_folders(), std::vector<fs::path>{*left_behind});

  // The next job clears it away as it starts.
  auto live = start_job_process();
  const auto live_folder = wait_for_download(2, *left_behind);
  ASSERT_TRUE(live_folder) << live->errors();
  EXPECT_FALSE(fs::exists(*left_behind));

  // A live job's folder stays, and so does an empty one (a job just starting).
  const fs::path starting = s.tmp / "velmora_update_2.0_starting";
  fs::create_directories(starting);
  s.server().clear_faults();
  JobContext ctx;
  prepare(ctx, s);
  // In a game folder of its own: the live job holds this one's lock.
  ctx.game_dir = s.dir / "other game";
  s.copy_game(ctx.game_dir);
  auto events = run_job(ctx, updater::update_worker);
  ASSERT_EQ(kinds(events), std::vector<std::string>{"updated"}) << events.back().details;
  auto now = s.staging_folders();
  std::sort(now.begin(), now.end());
  std::vector<fs::path> expected = {*live_folder, starting};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(now, expected);
  live->kill_hard();
}

TEST(UpdateJob, StagingFolderThatCannotBeMadeIsAnError) {
  ReleaseSandbox s;
  s.server();  // started before the temporary folder goes away
  testing_support::ScopedTempFolder no_tmp((s.dir / "missing" / "tmp").string());
  JobContext ctx;
  prepare(ctx, s);
  auto events = run_job(ctx, updater::update_worker);
  ASSERT_EQ(kinds(events), std::vector<std::string>{"error"});
  EXPECT_EQ(events.back().heading, "Не удалось установить обновление");
}

// A proxy setting libcurl rejects reaches the error page as the player's own
// setting to mend, after one attempt, and its password is nowhere: not on the
// page, not in the settings file.
TEST(UpdateJob, AnUnusableProxySettingEndsOnTheErrorPageWithoutItsPassword) {
  ReleaseSandbox s;
  s.host.settings.write_ini_values({{"vel_version", "1.0"}});
  const std::string settings = read_file(s.ini);
  // The sandbox's server speaks plain http, so http_proxy is its variable.
  testing_support::ScopedEnv proxy("http_proxy",
                                   "http://velmora:Sekr@t-Pw0rd@127.0.0.1:" + std::to_string(s.server().port()));
  JobContext ctx;
  prepare(ctx, s);
  ctx.latest_version.clear();
  auto events = run_job(ctx, updater::update_worker);
  ASSERT_EQ(kinds(events), std::vector<std::string>{"error"}) << events.back().details;
  EXPECT_EQ(events.back().heading, "Не удалось установить обновление");
  const std::string& details = events.back().details;
  EXPECT_EQ(details, "Не удалось загрузить " + s.server().url("versions") +
                         ": адрес прокси-сервера в переменной окружения http_proxy записан с ошибкой, и его нельзя "
                         "использовать; знаки «@», «:» и «/» в имени пользователя и пароле записывают как %40, %3A "
                         "и %2F (Unsupported proxy syntax in 'http://127.0.0.1:" +
                         std::to_string(s.server().port()) + "')");
  for (const char* secret : {"Sekr", "Pw0rd", "velmora:"}) {
    EXPECT_EQ(details.find(secret), std::string::npos) << secret;
    EXPECT_EQ(read_file(s.ini).find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(read_file(s.ini), settings);
  EXPECT_TRUE(s.server().requests().empty());
}

TEST(CheckWorker, RecordsTheNewestVersionOrReportsTheFailure) {
  ReleaseSandbox s;
  JobContext ctx;
  prepare(ctx, s);
  auto events = run_job(ctx, updater::check_worker);
  EXPECT_EQ(kinds(events), std::vector<std::string>{"check_complete"});
  EXPECT_EQ(ctx.local_version, "0");
  EXPECT_EQ(ctx.latest_version, "2.0");
  EXPECT_EQ(s.host.settings.latest_cached_version(), "2.0");

  s.server().set_fault("/versions.sig", testing_support::Fault::answer(404));
  events = run_job(ctx, updater::check_worker);
  ASSERT_EQ(kinds(events), std::vector<std::string>{"error"});
  EXPECT_EQ(events.back().heading, "Не удалось проверить обновление");
  EXPECT_NE(events.back().details.find("404"), std::string::npos) << events.back().details;
}

TEST(FolderSafe, KeepsPlainVersionsAndFlattensEverythingElse) {
  EXPECT_EQ(updater::detail::folder_safe("2.0"), "2.0");
  EXPECT_EQ(updater::detail::folder_safe("1.2-beta_3"), "1.2-beta_3");
  EXPECT_EQ(updater::detail::folder_safe("../../etc"), ".._.._etc");
  EXPECT_EQ(updater::detail::folder_safe("a/b\\c?d:e*f"), "a_b_c_d_e_f");
  EXPECT_EQ(updater::detail::folder_safe("в"), "__");
}
