#include "uninstall.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/files.h"
#include "platform/text.h"
#include "update_protocol/errors.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/patch/link_guard.h"
#include "updater/patch/game_lock.h"
#include "updater/patch/game_layout.h"
#include "updater/patch/verdict.h"
#include "updater/wrapper/executable_mark.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

constexpr int REMOVE_ATTEMPTS = 6;
constexpr std::chrono::milliseconds REMOVE_RETRY_WAIT{500};
constexpr std::chrono::milliseconds AGENT_STOP_WAIT{1000};

bool something_at(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // A path that cannot even be looked at is not known to be gone.
  return ec ? ec != std::errc::no_such_file_or_directory : fs::exists(status);
}

// Runs one step; a failure becomes "{prefix}{error}" in `lines`.
template <typename Step>
bool run_step(std::vector<std::string>& lines, const std::string& prefix, Step&& step) {
  try {
    step();
    return true;
  } catch (...) {
    lines.push_back(prefix + update_protocol::describe(std::current_exception()));
    return false;
  }
}

}  // namespace

void restore_original_executable(const fs::path& game_dir, platform::Os os) {
  if (os == platform::Os::macos) {
    const fs::path macos = mac_executable_folder(game_dir);
    if (platform::entry_kind(macos) != platform::EntryKind::directory) return;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(macos)) entries.push_back(entry.path());
    constexpr std::string_view suffix = MAC_ORIGINAL_SUFFIX;
    std::vector<std::string> links;
    for (const fs::path& entry : entries) {
      const std::string name = platform::utf8(entry.filename());
      if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
      // A link is not the game's executable: its mode would be set on
      // whatever it points to.
      if (platform::entry_kind(entry) == platform::EntryKind::link) {
        links.push_back(platform::utf8(entry));
        continue;
      }
      const fs::path restored = macos / platform::path_from_utf8(name.substr(0, name.size() - suffix.size()));
      platform::replace_file(entry, restored);
      fs::permissions(restored, fs::perms(0755), fs::perm_options::replace);
    }
    if (!links.empty()) throw std::runtime_error("Ссылка вместо файла или папки игры, не изменяется: " + links.front());
    return;
  }
  const fs::path original = original_launcher(game_dir, WINDOWS_LAYOUT);
  const fs::path launcher = game_executable(game_dir, WINDOWS_LAYOUT);
  const platform::EntryKind original_kind = platform::entry_kind(original);
  if (original_kind == platform::EntryKind::missing) return;
  refuse_links(game_dir, original);
  refuse_links(game_dir, launcher);
  if (original_kind != platform::EntryKind::regular) {
    throw std::runtime_error("Не обычный файл: " + platform::utf8(original));
  }
  switch (platform::entry_kind(launcher)) {
    case platform::EntryKind::missing: break;
    case platform::EntryKind::regular:
      // The game updated its launcher after the swap: its new one stays, and
      // the old one moved aside is out of date.
      if (!carries_executable_mark(launcher)) {
        fs::remove(original);
        return;
      }
      break;
    default: throw std::runtime_error("Не обычный файл: " + platform::utf8(launcher));
  }
  platform::replace_file(original, launcher);
}

bool remove_tree_forcefully(const fs::path& path, const Host& host) {
  for (int attempt = 0; attempt < REMOVE_ATTEMPTS; ++attempt) {
    platform::remove_tree(path);
    if (!something_at(path)) return true;
    host.clock.sleep(REMOVE_RETRY_WAIT);
  }
  if (host.os == platform::Os::windows && something_at(path)) {
    // What resists now (a file held open by a running program) goes at the
    // next restart; entries before the folders that hold them.
    std::vector<std::pair<std::ptrdiff_t, fs::path>> entries;
    std::vector<fs::path> listed;
    try {
      listed = platform::list_tree(path);  // links listed, never entered
    } catch (const std::exception&) {
    }
    for (const fs::path& p : listed) entries.emplace_back(std::distance(p.begin(), p.end()), p);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [depth, entry] : entries) {
      std::error_code ec;
      // fs::remove deletes a file, or a folder only when it is empty.
      if (!fs::remove(entry, ec) || ec) host.files.delete_at_restart(entry);
    }
    std::error_code ec;
    if (!fs::remove(path, ec) || ec) host.files.delete_at_restart(path);
  }
  return !something_at(path);
}

std::vector<std::string> do_uninstall(const fs::path& game_dir, bool remove_agent, const Host& host,
                                      const UninstallOptions& options) {
  // One writer of the game folder at a time: an update or a recovery that is
  // under way is never undercut, and when the lock cannot be had nothing at
  // all has changed (GameFolderBusyError).
  const GameFolderLock lock = GameFolderLock::take(game_dir, GameWriter::uninstall, host, options.lock_wait);
  if (options.step_started) options.step_started("locked");
  std::vector<std::string> lines;
  if (remove_agent) {
    // The exit status of the task removal is ignored: only a failure to run it counts.
    run_step(lines, "Служба: ", [&] { host.agent.remove_task(host, game_dir); });
    run_step(lines, "Остановка агента: ", [&] {
      host.agent.kill(host);
      host.clock.sleep(AGENT_STOP_WAIT);
    });
  }

  const std::string platform = host.platform_id();
  const FileVerdicts verdicts(game_dir, host);
  int to_restore = 0, restored = 0;
  for (const PatchTarget& t : platform_targets(game_dir, platform).targets) {
    const std::string prefix = "Восстановление " + t.name + ": ";
    const platform::EntryKind backup = platform::entry_kind(t.backup);
    if (backup == platform::EntryKind::missing) {
      // Nothing to put back, but the player should know that the game is
      // still translated there.
      if (platform::entry_kind(t.target) == platform::EntryKind::regular && !link_on_the_way(game_dir, t.target)) {
        run_step(lines, prefix, [&] {
          if (verdicts.of(t) == Verdict::system_output) {
            throw std::runtime_error(
                "файл остался переведённым, а исходного файла игры нет. Восстановите файлы игры (например, "
                "проверкой целостности файлов в Steam или другом магазине)");
          }
        });
      }
      continue;
    }
    ++to_restore;
    const bool done = run_step(lines, prefix, [&] {
      // Nothing is copied from or written through a link, and a special
      // file (a FIFO would block the copy for ever) is not opened at all.
      refuse_links(game_dir, t.backup);
      refuse_links(game_dir, t.target);
      if (backup != platform::EntryKind::regular)
        throw std::runtime_error("Не обычный файл: " + platform::utf8(t.backup));
      const platform::EntryKind target = platform::checked_entry_kind(t.target);
      if (target != platform::EntryKind::regular && target != platform::EntryKind::missing) {
        throw std::runtime_error("Не обычный файл: " + platform::utf8(t.target));
      }
      if (target == platform::EntryKind::regular) {
        switch (verdicts.of(t)) {
          case Verdict::system_output: break;
          case Verdict::game_file:
            // The game put its own file there after the install: the backup is
            // out of date and must not go over the game's newer file.
            fs::remove(t.backup);
            return;
          case Verdict::unknown: throw std::runtime_error(undecidable_message(t));
        }
      }
      platform::copy_file_with_metadata(t.backup, t.target);
      fs::remove(t.backup);
    });
    if (done) ++restored;
  }

  // With not one original back, what the system keeps of this game folder
  // (its record of the installed files, the agent, the installed version) is
  // what a second attempt needs: it stays.
  if (to_restore > 0 && restored == 0) {
    lines.emplace_back(NOTHING_RESTORED);
    return lines;
  }

  run_step(lines, "Восстановление запускающего файла: ", [&] { restore_original_executable(game_dir, host.os); });

  for (const std::string& relative : {std::string(TRANSLATION_DATA_NAME), std::string(INSTALLED_VERSION_NAME),
                                      platform::utf8(update_client(game_dir, platform).filename())}) {
    const fs::path file = game_dir / relative;
    if (!something_at(file)) continue;
    run_step(lines, "Удаление " + relative + ": ", [&] {
      // A folder of that name is not the system's file.
      if (platform::entry_kind(file) == platform::EntryKind::directory) {
        throw std::runtime_error("папка, а не файл: " + platform::utf8(file));
      }
      fs::remove(file);
    });
  }

  // Through the platform layer: a link or junction in the agent folder is
  // removed itself, never entered (the uninstaller runs as administrator).
  if (!link_on_the_way(game_dir, agent_dir(game_dir))) platform::remove_tree(agent_dir(game_dir));

  run_step(lines, "Удаление агента: ", [&] {
    // Without LOCALAPPDATA and a home folder the agent home would be a
    // relative path, that is a folder of the current one: never delete that.
    const fs::path& home = host.home();
    if (!home.is_absolute()) throw std::runtime_error("папка агента не определена: " + platform::utf8(home));
    // The agent home serves every game folder of the user: it stays while
    // the task of another one remains (a failed look keeps it too).
    if (host.agent.other_tasks_remain(host, game_dir)) return;
    if (!remove_tree_forcefully(home, host)) lines.emplace_back(AGENT_REMOVED_AT_RESTART);
  });

  run_step(lines, "Сброс настроек: ", [&host] {
    host.settings.write_ini_values({{std::string(update_protocol::VERSION_KEY), "0"},
                                    {std::string(update_protocol::LATEST_VERSION_KEY), "0"},
                                    {std::string(update_protocol::REQUEST_PATCH_KEY), "0"}});
  });
  return lines;
}

void schedule_self_delete(const fs::path& self, platform::Os os) noexcept {
  try {
    if (os == platform::Os::windows) {
      platform::delete_at_restart(self);
    } else {
      std::error_code ignored;
      fs::remove(self, ignored);
    }
  } catch (...) {
  }
}

bool is_admin_nt() noexcept { return platform::is_user_an_admin(); }

}  // namespace updater
