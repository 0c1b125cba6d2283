#include "update_job.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "update_protocol/archive.h"
#include "update_protocol/http.h"
#include "update_protocol/settings.h"
#include "update_protocol/signed_content.h"
#include "update_protocol/versions.h"
#include "updater/agent/agent_state.h"
#include "updater/entry/check_latest.h"
#include "updater/entry/single_instance.h"
#include "updater/patch/install.h"
#include "updater/patch/game_lock.h"
#include "updater/patch/install_record.h"
#include "updater/patch/patch_root.h"
#include "updater/patch/patcher.h"
#include "updater/patch/recovery_backups.h"
#include "updater/patch/game_layout.h"
#include "updater/patch/verdict.h"
#include "updater/window/window_constants.h"
#include "updater/wrapper/launcher_swap.h"

namespace updater {

namespace fs = std::filesystem;
using update_protocol::UpdateCancelled;

namespace {

void step(JobContext& ctx, std::string_view name) {
  if (ctx.step_started) ctx.step_started(name);
}

// Settles which version to install. Returns false when nothing newer exists
// and nothing is to be installed.
// Follows "Не найден компонент обновления: {patcher}" when the update finds
// no patcher in the game folder.
constexpr std::string_view NO_PATCHER_HINT =
    "\nОн входит в полный пакет перевода Velmora: распакуйте полный пакет в папку игры и запустите "
    "обновление снова.";

bool settle_version(JobContext& ctx) {
  step(ctx, "check");
  if (ctx.force_patch) {
    // Recovery installs even when nothing is newer; without the server it
    // falls back to what the settings file knows.
    try {
      ctx.latest_version = check_latest(ctx.host.settings, ctx.urls.versions_url, true, &ctx.cancel_event).second;
    } catch (const std::exception&) {
    }
    if (ctx.latest_version.empty() || ctx.latest_version == "0") ctx.latest_version = ctx.local_version;
    return true;
  }
  if (!ctx.latest_version.empty() && update_protocol::is_newer(ctx.latest_version, ctx.local_version)) return true;
  auto [local, latest] = check_latest(ctx.host.settings, ctx.urls.versions_url, true, &ctx.cancel_event);
  ctx.local_version = local;
  ctx.latest_version = latest;
  return update_protocol::is_newer(ctx.latest_version, ctx.local_version);
}

void install_version(JobContext& ctx, const fs::path& staging) {
  // A window closed while the version was settled wants no download at all.
  if (ctx.cancel_event.is_set()) throw UpdateCancelled{};
  // One writer of the game folder at a time, from before the first look at
  // its files to the new baseline.
  const GameFolderLock lock = GameFolderLock::take(
      ctx.game_dir, ctx.force_patch ? GameWriter::recovery : GameWriter::update, ctx.host, ctx.game_lock_wait);
  if (ctx.force_patch) {
    // The targets that a game update put back lose their outdated backups,
    // so that the patcher takes the game's new files as sources; a target
    // that is still translated keeps its backup, the only untranslated copy.
    delete_outdated_backups(ctx.game_dir, ctx.host);
  }
  auto post = [&](std::optional<int> value, std::string text) {
    ctx.events.put(WindowEvent::progress(value, std::move(text)));
  };
  const std::string version = ctx.latest_version;
  // Without the patcher nothing can be installed: said before the download,
  // with where the patcher comes from (a player who has only this program).
  const std::string platform = ctx.host.platform_id();
  const fs::path helper_dir = ctx.game_dir / AGENT_DIR_NAME / "bin" / platform;
  try {
    require_patcher(helper_dir, platform);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(e.what()) + std::string(NO_PATCHER_HINT));
  }

  bool verifying = false;
  auto download_progress = [&](std::uint64_t downloaded, std::uint64_t total) {
    if (ctx.cancel_event.is_set()) throw UpdateCancelled{};
    if (total != 0 && downloaded == total && !verifying) {
      verifying = true;  // the last chunk: the signature check comes next
      step(ctx, "verify");
    }
    post(detail::download_bar_value(downloaded, total), "Скачивание патча перевода...");
  };
  const fs::path archive = staging / "patch.zip";
  step(ctx, "download");
  update_protocol::download_signed(update_protocol::version_url(version, "patch.zip", ctx.urls.base_url), archive,
                                   version + "/patch.zip", download_progress, update_protocol::DOWNLOAD_TIMEOUT,
                                   &ctx.cancel_event);

  auto extract_progress = [&](std::size_t index, std::size_t total) {
    if (ctx.cancel_event.is_set()) throw UpdateCancelled{};
    post(detail::unpack_bar_value(index, total), "Распаковка патча...");
  };
  step(ctx, "unpack");
  update_protocol::safe_extract(archive, staging / "extracted", extract_progress, &ctx.cancel_event);
  const fs::path release_patch = patch_root(staging / "extracted");

  step(ctx, "pause");
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const fs::path outputs = staging / "outputs";
  fs::create_directories(outputs);
  auto patch_progress = [&](int number, int, const std::string& text) { post(detail::patch_bar_value(number), text); };
  step(ctx, "patch");
  // Each rebuilt file is copied into the game folder (beside its target,
  // under a temporary name) while the tool builds the next one.
  StagedInstall staged(ctx.game_dir);
  const std::vector<PatchedFile> results =
      build_patched_files(ctx.game_dir, release_patch, helper_dir, outputs, patch_progress, &ctx.cancel_event, ctx.host,
                          [&staged](const PatchedFile& r) { staged.stage(r); });

  post(detail::INSTALL_BAR_VALUE, "Установка новых файлов перевода...");
  detail::install_and_record(
      ctx.game_dir, version, results, release_patch, ctx.force_patch, ctx.host, &ctx.cancel_event,
      [&ctx](std::string_view name) { step(ctx, name); }, &staged);
  ctx.local_version = version;
  step(ctx, "done");
  // Said before the files that the install replaced are released (when
  // `staged` goes, still under the lock): the player need not wait for that.
  ctx.events.put(WindowEvent::of(KIND_UPDATED));
}

}  // namespace

namespace detail {

std::optional<int> download_bar_value(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return std::nullopt;
  return static_cast<int>(downloaded * 55 / total);
}

int unpack_bar_value(std::size_t index, std::size_t total) {
  return static_cast<int>(55 + index * 7 / std::max<std::size_t>(total, 1));
}

int patch_bar_value(int number) { return 62 + 7 * number; }

std::vector<std::string> record_install(const fs::path& game_dir, const std::string& version,
                                        const std::vector<PatchedFile>& results, const Host& host,
                                        const StagedInstall* staged) {
  const std::string platform = host.platform_id();
  const PlatformTargets table = platform_targets(game_dir, platform);
  // The rebuilt files' hashes serve the record and the baseline, and the
  // installed copies are not read again. The copies of a staged install were
  // hashed as they were made: then no byte is read for them here.
  std::vector<std::string> hashes;
  std::vector<std::size_t> backup_hash(results.size(), 0);  // where the hash of a result's new backup is
  if (staged) {
    for (const PatchedFile& r : results) hashes.push_back(staged->copies_of(r).output_sha256);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (!results[i].used_current) continue;
      backup_hash[i] = hashes.size();
      hashes.push_back(staged->copies_of(results[i]).current_sha256);
    }
  } else {
    std::vector<fs::path> to_hash;
    for (const PatchedFile& r : results) to_hash.push_back(r.output);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (!results[i].used_current) continue;
      backup_hash[i] = to_hash.size();
      to_hash.push_back(results[i].target);
    }
    hashes = updater::detail::hash_files(
        to_hash, [](const fs::path& p) { return sha256_file(p); }, std::max(1u, std::thread::hardware_concurrency()));
  }

  // Before the first target changes: from now on the record knows every file
  // that this install may leave at a target, and every backup it takes.
  InstallRecord record;
  {
    const FileVerdicts verdicts(game_dir, host);
    const std::optional<InstallRecord>& previous = verdicts.record();
    const bool previous_has_hashes = previous && !previous->unreadable;
    record.version = version;
    for (const PatchTarget& t : table.targets) {
      const InstallRecord::Target* before = previous_has_hashes ? previous->find(t.name) : nullptr;
      if (before && before->without_hashes) before = nullptr;
      InstallRecord::Target entry;
      entry.name = t.name;
      if (before) {
        entry.installed = before->installed;
        entry.backup = before->backup;
      } else if (std::optional<RecordedFile> baseline = verdicts.baseline_file(t.name)) {
        // An install of an earlier build, known only from its baseline.
        entry.installed.push_back(std::move(*baseline));
      }
      const auto result =
          std::find_if(results.begin(), results.end(), [&t](const PatchedFile& r) { return r.target == t.target; });
      if (result == results.end()) {
        if (before) record.targets.push_back(std::move(entry));
        continue;
      }
      const std::size_t index = static_cast<std::size_t>(result - results.begin());
      RecordedFile output{hashes[index], fs::file_size(result->output), platform::last_write_ns(result->output)};
      std::erase_if(entry.installed, [&output](const RecordedFile& f) { return f.sha256 == output.sha256; });
      entry.installed.push_back(std::move(output));
      if (entry.installed.size() > RECORD_KEEPS_INSTALLED) {
        entry.installed.erase(entry.installed.begin(),
                              entry.installed.end() - static_cast<std::ptrdiff_t>(RECORD_KEEPS_INSTALLED));
      }
      if (result->used_current) {
        entry.backup =
            RecordedFile{hashes[backup_hash[index]], fs::file_size(t.target), platform::last_write_ns(t.target)};
      } else if (!entry.backup || fs::file_size(t.backup) != entry.backup->size) {
        // A backup that the record does not know yet (an earlier build made it).
        entry.backup = RecordedFile{sha256_file(t.backup), fs::file_size(t.backup), platform::last_write_ns(t.backup)};
      }
      record.targets.push_back(std::move(entry));
    }
  }
  write_install_record(game_dir, record);
  hashes.resize(results.size());
  return hashes;
}

void install_and_record(const fs::path& game_dir, const std::string& version, const std::vector<PatchedFile>& results,
                        const fs::path& release_patch, bool recovery, const Host& host,
                        const update_protocol::CancelEvent* cancel_event,
                        const std::function<void(std::string_view)>& step, StagedInstall* staged) {
  const auto at = [&step](std::string_view name) {
    if (step) step(name);
  };
  // The copies made while the tool ran, and those of results not staged
  // yet: once "install" begins, nothing of this job moves in the game
  // folder until the first rename.
  at("copies");
  std::optional<StagedInstall> own;
  if (!staged) staged = &own.emplace(game_dir);
  staged->stage_all(results);
  at("install");
  if (cancel_event && cancel_event->is_set()) throw UpdateCancelled{};
  const std::vector<std::string> hashes = record_install(game_dir, version, results, host, staged);
  install_patched_files(results, release_patch, game_dir, cancel_event, host, *staged);
  at("record");

  host.settings.write_ini_values({{std::string(update_protocol::VERSION_KEY), version},
                                  {std::string(update_protocol::LATEST_VERSION_KEY), version}});
  if (recovery) {
    // Off Windows there is no swap, and no need to ask where this executable is.
    if (host.os == platform::Os::windows) {
      updater::restore_windows_update_client(game_dir, host.os, host.executable());
    }
    updater::agent_log(game_dir, "Перевод восстановлен", host.os);
  }
  at("baseline");
  // The installed copies hold the bytes hashed above; a target that this
  // install did not rebuild is hashed as it is.
  TargetHashes baseline;
  for (const auto& existing : existing_targets(game_dir, host.platform_id())) {
    const fs::path& path = existing.second;
    const auto result =
        std::find_if(results.begin(), results.end(), [&path](const PatchedFile& r) { return r.target == path; });
    baseline.emplace_back(existing.first, result != results.end()
                                              ? hashes[static_cast<std::size_t>(result - results.begin())]
                                              : sha256_file(path));
  }
  updater::write_agent_state(game_dir, version, baseline, host.os);
}

void remove_abandoned_staging(const fs::path& temp_folder) {
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(temp_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() != fs::file_type::directory) continue;
    if (platform::utf8(it->path().filename()).starts_with(STAGING_PREFIX)) candidates.push_back(it->path());
  }
  for (const fs::path& folder : candidates) {
    try {
      // A job locks its folder before it writes anything into it, so an
      // empty folder may belong to a job that is just starting.
      if (fs::is_empty(folder)) continue;
      std::optional<platform::FolderLock> lock = platform::FolderLock::try_lock(folder);
      if (!lock) continue;  // a live job holds it
      lock->release();
      platform::remove_tree(folder);
    } catch (const std::exception&) {
      // Clean-up only: a folder that cannot be looked at stays.
    }
  }
}

std::string folder_safe(std::string_view version) {
  std::string out(version);
  for (char& c : out) {
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!keep) c = '_';
  }
  return out;
}

}  // namespace detail

void check_worker(JobContext& ctx) {
  try {
    auto [local, latest] = check_latest(ctx.host.settings, ctx.urls.versions_url, true, &ctx.cancel_event);
    ctx.local_version = local;
    ctx.latest_version = latest;
    ctx.events.put(WindowEvent::of(KIND_CHECK_COMPLETE));
  } catch (const std::exception& e) {
    ctx.events.put(WindowEvent::error(std::string(CHECK_FAILED_HEADING), e.what()));
  }
}

void update_worker(JobContext& ctx) {
  std::optional<fs::path> staging;
  std::optional<platform::FolderLock> in_use;
  try {
    // Jobs killed mid-way (a logoff, a kill by name) left their staging
    // folders, gigabytes for a real game; no live job holds their lock.
    {
      std::error_code ec;
      const fs::path temp = fs::temp_directory_path(ec);
      if (!ec) detail::remove_abandoned_staging(temp);
    }
    staging = platform::make_temp_dir(std::string(STAGING_PREFIX) + detail::folder_safe(ctx.latest_version) + "_");
    // Marked as in use for as long as this job lives.
    in_use = platform::FolderLock::try_lock(*staging);
    if (!settle_version(ctx)) {
      ctx.events.put(WindowEvent::of(KIND_UP_TO_DATE));
    } else {
      install_version(ctx, *staging);
    }
  } catch (const UpdateCancelled&) {
    // The download and the unpacking notice a closed window themselves; their
    // failures are cancellations too.
    ctx.events.put(WindowEvent::of(KIND_CANCELLED));
  } catch (const std::exception& e) {
    ctx.events.put(WindowEvent::error(std::string(UPDATE_FAILED_HEADING), e.what()));
  } catch (...) {
    ctx.events.put(WindowEvent::error(std::string(UPDATE_FAILED_HEADING), "Неизвестная ошибка"));
  }
  if (in_use) in_use->release();
  if (staging) platform::remove_tree(*staging);
}

void load_versions(JobContext& ctx) {
  ctx.local_version = ctx.host.settings.current_version();
  ctx.latest_version = ctx.host.settings.latest_cached_version();
}

void start_game_worker(JobContext& ctx) {
  // The window's thread leaves the guard alone while the window is open, and
  // the window starts one game at a time: this thread has it to itself.
  release_window_guard();
  try {
    launch_game(ctx.game_dir, ctx.host.platform_id());
  } catch (const std::exception& e) {
    // The game did not start: the window that stays open keeps the single instance.
    take_back_window_guard();
    ctx.events.put(WindowEvent::error(std::string(LAUNCH_FAILED_HEADING), e.what()));
    return;
  }
  ctx.events.put(WindowEvent::of(KIND_GAME_STARTED));
}

WindowJobs update_jobs() { return {check_worker, update_worker}; }

}  // namespace updater
