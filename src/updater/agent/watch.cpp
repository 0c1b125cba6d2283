#include "watch.h"

#include <algorithm>
#include <system_error>

#include "platform/named_mutex.h"
#include "platform/text.h"
#include "update_protocol/errors.h"
#include "updater/agent/agent_task.h"
#include "updater/agent/game_process.h"
#include "updater/agent/translation_marker.h"
#include "updater/entry/app.h"
#include "updater/entry/single_instance.h"
#include "updater/patch/game_lock.h"
#include "updater/patch/game_layout.h"
#include "updater/uninstall/uninstall.h"
#include "updater/wrapper/launcher_swap.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// "{what}: {error}" in the agent log, for the steps that run once per
// process (the self-removal, after which the agent ends): a failure there
// cannot repeat every cycle and flood the log.
void log_dropped(const fs::path& game_dir, std::string_view what, const std::exception_ptr& error,
                 platform::Os os) noexcept {
  try {
    updater::agent_log(game_dir, std::string(what) + ": " + update_protocol::describe(error), os);
  } catch (...) {
    // No memory for the line: it is lost, as agent_log loses what it cannot write.
  }
}

}  // namespace

void uninstall_agent_self(const fs::path& game_dir, const Host& host) noexcept {
  // Unknown, the executable is not the deployed agent, and no agent home
  // goes when it is unknown: the rest goes on.
  if (host.self_unknown) log_dropped(game_dir, "Не удалось определить файл агента", host.self_unknown, host.os);
  if (host.agent_home_unknown)
    log_dropped(game_dir, "Не удалось определить папку агента", host.agent_home_unknown, host.os);
  try {
    // Only the agent home's own executable is the deployed agent. Any other
    // copy (the update client in a game folder, a copy started by hand) is
    // no part of the agent home and must not delete it or itself. Without
    // LOCALAPPDATA and a home folder the agent home is a relative path, a
    // folder of the current one: never the agent's.
    bool deployed = false;
    if (host.agent_home.is_absolute() && !host.self.empty()) {
      std::error_code ec;
      deployed = fs::equivalent(host.self, host.agent_home / agent_exe_name(host.os), ec) && !ec;
    }
    // The agent home serves the tasks of every game folder of the user; when
    // the task list cannot be had, keep it rather than break the others.
    bool shared = false;
    if (deployed) {
      try {
        shared = host.agent.other_tasks_remain(host, game_dir);
      } catch (...) {
        shared = true;
        log_dropped(game_dir, "Папка агента оставлена", std::current_exception(), host.os);
      }
    }
    if (deployed && !shared) {
      // Marked first: on Windows the running executable resists the removal
      // of the agent home, which then marks the folder after it.
      host.files.delete_self(host, host.self);
      host.files.remove_tree(host, host.agent_home);
    }
    if (host.os == platform::Os::windows) {
      // Never /End: it ends the program that the task started, this one,
      // and nothing after it would run. The deletion leaves it running.
      try {
        host.run("schtasks", {"/Delete", "/TN", agent_task_name(game_dir), "/F"});
      } catch (...) {
        log_dropped(game_dir, "Не удалось удалить задачу «" + agent_task_name(game_dir) + "»", std::current_exception(),
                    host.os);
      }
    }
  } catch (...) {
    log_dropped(game_dir, "Не удалось удалить службу", std::current_exception(), host.os);
  }
}

std::vector<std::string> reset_reasons(std::optional<bool> translated, bool launcher_current,
                                       const AgentChanges& changes) {
  std::vector<std::string> reasons;
  if (translated != true) reasons.emplace_back("отсутствует маркер перевода");
  if (!launcher_current) reasons.emplace_back("заменён запускающий файл");
  if (!changes.changed.empty()) {
    // std::set orders bytewise, which for UTF-8 is code-point order.
    reasons.push_back("изменены: " +
                      join(std::vector<std::string>(changes.changed.begin(), changes.changed.end()), ", "));
  }
  if (changes.version_changed) reasons.emplace_back("изменилась установленная версия перевода");
  return reasons;
}

std::wstring watch_mutex_name(const fs::path& game_dir) {
  const std::string digest = folder_digest(game_dir);
  return L"Local\\VelmoraWatch_" + std::wstring(digest.begin(), digest.end());
}

namespace detail {

void FailureLog::failure(const fs::path& game_dir, const std::string& message, const Host& host) {
  failed_this_cycle_ = true;
  const std::chrono::steady_clock::time_point now = host.clock.now();
  // Forget what is older than the interval, so that the memory stays small
  // even when the texts keep changing.
  std::erase_if(logged_, [&](const auto& entry) { return now - entry.second >= REPEATED_FAILURE_INTERVAL; });
  if (logged_.contains(message)) return;
  logged_.emplace(message, now);
  updater::agent_log(game_dir, message, host.os);
}

int effective_interval(int requested) { return std::max(AGENT_MIN_INTERVAL, requested); }

}  // namespace detail

int run_watch(int requested_interval, const fs::path& game_dir, const Host& host) {
  host.executable();  // the recovery window is started from it: unknown, the agent does not start
  // One agent per folder: the mutex is held until the process ends. If it
  // cannot be made for another reason, the agent runs without the guard.
  platform::NamedMutex guard;
  if (host.os == platform::Os::windows) {
    try {
      guard = platform::NamedMutex(watch_mutex_name(game_dir));
    } catch (...) {
    }
    if (guard.already_existed()) return 0;
  }

  const int interval = detail::effective_interval(requested_interval);
  updater::agent_log(
      game_dir,
      "Служба Velmora запущена (интервал " + std::to_string(interval) + "с, папка " + platform::utf8(game_dir) + ")",
      host.os);

  const std::string platform = host.platform_id();
  detail::FailureLog failures;
  int missing = 0;
  for (;;) {
    failures.start_cycle();
    try {
      const GamePresence presence = game_presence(game_dir, platform);
      if (presence.missing) {
        if (++missing >= MISSING_GAME_LIMIT) {
          updater::agent_log(game_dir, "Игра не найдена — служба удаляет себя", host.os);
          host.agent.remove_self(host, game_dir);
          return 0;
        }
      } else {
        // A game that cannot be seen is not a game that is gone.
        missing = 0;
        if (!presence.error.empty()) failures.failure(game_dir, "Папка игры недоступна: " + presence.error, host);
        detail::watch_once(game_dir, host, failures);
      }
    } catch (...) {
      failures.failure(game_dir, "Сбой цикла: " + update_protocol::describe(std::current_exception()), host);
    }
    if (!failures.failed_this_cycle()) failures.good_cycle();
    host.clock.sleep(std::chrono::seconds(interval));
  }
}

void watch_once(const fs::path& game_dir, const Host& host) {
  detail::FailureLog failures;
  detail::watch_once(game_dir, host, failures);
}

bool updater_ui_running(platform::Os os) noexcept {
  if (os != platform::Os::windows) return false;
  try {
    return platform::NamedMutex::exists(UPDATER_MUTEX_NAME);
  } catch (...) {
    return false;
  }
}

namespace detail {

void watch_once(const fs::path& game_dir, const Host& host, FailureLog& failures) {
  const std::string platform = host.platform_id();
  // The cheap tests first: a closed game costs no disk read at all.
  if (updater_ui_running(host.os)) return;
  if (!is_game_running(host.os, game_process_names(platform))) return;

  const std::optional<bool> translated = root_is_translated(game_dir, platform);
  const LauncherState launcher = launcher_state(game_dir, host.os, host.self);
  if (launcher == LauncherState::other_system_build) {
    // Another build of the system in place of the launcher is no game
    // update: the copies are brought to this build, under the game folder's
    // lock (a writer that holds it puts its own copies there).
    try {
      if (const std::optional<GameFolderLock> lock = GameFolderLock::try_take(game_dir, GameWriter::agent, host)) {
        refresh_system_copies(game_dir, host.os, host.self);
        updater::agent_log(game_dir, "Запускающий файл заменён текущей версией программы перевода", host.os);
      }
    } catch (const std::exception& e) {
      failures.failure(game_dir, "Не удалось обновить запускающий файл: " + std::string(e.what()), host);
    }
  }
  const bool launcher_current = launcher != LauncherState::not_ours;
  AgentChanges changes;
  try {
    changes = updater::changed_agent_targets(game_dir, host);
  } catch (const std::system_error& e) {
    failures.failure(game_dir, "Не удалось проверить файлы перевода: " + std::string(e.what()), host);
    return;
  }

  // Without a chapter-select file only a changed target counts as evidence.
  if (!translated && changes.changed.empty()) return;
  const std::vector<std::string> reasons = reset_reasons(translated, launcher_current, changes);
  if (reasons.empty()) return;

  updater::agent_log(game_dir, "Обнаружен сброс перевода: " + join(reasons, "; "), host.os);
  kill_game(host.os, game_process_names(platform));
  host.clock.sleep(PAUSE_AFTER_KILL);
  updater::agent_log(game_dir, "Открываю мастер восстановления перевода", host.os);
  platform::start_detached(recovery_command(game_dir, host.self, host.os));
}

platform::ProcessSpec recovery_command(const fs::path& game_dir, const fs::path& self, platform::Os os) {
  platform::ProcessSpec command;
  command.program = self;
  command.arguments = {"--recover", "--install-dir", platform::utf8(game_dir)};
  command.working_dir = game_dir;
  if (os == platform::Os::windows) command.creation_flags = no_window();
  return command;
}

}  // namespace detail

}  // namespace updater
