#include "watch.h"

#include <algorithm>
#include <system_error>
#include <thread>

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

// "{what}: {the failure being handled}" in the agent log, for the steps that
// run once per process (the self-removal, after which the agent ends): a
// failure there cannot repeat every cycle and flood the log.
void log_dropped(const fs::path& game_dir, std::string_view what) noexcept {
  try {
    updater::agent_log(game_dir, std::string(what) + ": " + update_protocol::describe(std::current_exception()));
  } catch (...) {
    // No memory for the line: it is lost, as agent_log loses what it cannot write.
  }
}

std::chrono::steady_clock::time_point now(const detail::WatchHost& host) {
  return host.now ? host.now() : std::chrono::steady_clock::now();
}

}  // namespace

int run_watch(int interval, const fs::path& game_dir) {
  return detail::run_watch(interval, game_dir, detail::WatchHost::current());
}

void watch_once(const fs::path& game_dir) { detail::watch_once(game_dir, detail::WatchHost::current()); }

bool updater_ui_running() { return detail::updater_ui_running(platform::current_os()); }

void launch_recovery(const fs::path& game_dir) {
  platform::start_detached(detail::recovery_command(game_dir, platform::executable_path(), platform::current_os()));
}

void uninstall_agent_self(const fs::path& game_dir) noexcept {
  try {
    detail::uninstall_agent_self(game_dir, detail::SelfRemoval::current(game_dir));
  } catch (...) {
    log_dropped(game_dir, "Не удалось удалить службу");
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

WatchHost WatchHost::current() {
  WatchHost host;
  host.os = platform::current_os();
  host.platform = platform_id();
  host.self = platform::executable_path();
  host.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  host.remove_self = [](const fs::path& game_dir) { updater::uninstall_agent_self(game_dir); };
  host.now = [] { return std::chrono::steady_clock::now(); };
  return host;
}

void FailureLog::failure(const fs::path& game_dir, const std::string& message,
                         std::chrono::steady_clock::time_point now) {
  failed_this_cycle_ = true;
  // Forget what is older than the interval, so that the memory stays small
  // even when the texts keep changing.
  std::erase_if(logged_, [&](const auto& entry) { return now - entry.second >= REPEATED_FAILURE_INTERVAL; });
  if (logged_.contains(message)) return;
  logged_.emplace(message, now);
  updater::agent_log(game_dir, message);
}

SelfRemoval SelfRemoval::current(const fs::path& game_dir) {
  SelfRemoval env;
  env.os = platform::current_os();
  try {
    env.self = platform::executable_path();
  } catch (...) {
    // Unknown: not the deployed agent, so nothing of the agent home goes.
    log_dropped(game_dir, "Не удалось определить файл агента");
  }
  try {
    env.home = updater::agent_home();
  } catch (...) {
    // Unknown: no agent home is absolute, so none goes.
    log_dropped(game_dir, "Не удалось определить папку агента");
  }
  env.run = system_command_runner();
  env.delete_self = [os = env.os](const fs::path& self) { schedule_self_delete(self, os); };
  env.remove_home = [](const fs::path& home) { updater::remove_tree_forcefully(home); };
  return env;
}

void uninstall_agent_self(const fs::path& game_dir, const SelfRemoval& env) noexcept {
  try {
    // Only the agent home's own executable is the deployed agent. Any other
    // copy (the update client in a game folder, a copy started by hand) is
    // no part of the agent home and must not delete it or itself. Without
    // LOCALAPPDATA and a home folder the agent home is a relative path, a
    // folder of the current one: never the agent's.
    bool deployed = false;
    if (env.home.is_absolute() && !env.self.empty()) {
      std::error_code ec;
      deployed = fs::equivalent(env.self, env.home / agent_exe_name(env.os), ec) && !ec;
    }
    // The agent home serves the tasks of every game folder of the user; when
    // the task list cannot be had, keep it rather than break the others.
    bool shared = false;
    if (deployed) {
      try {
        shared = other_agent_tasks_remain(game_dir, env.os, env.run);
      } catch (...) {
        shared = true;
        log_dropped(game_dir, "Папка агента оставлена");
      }
    }
    if (deployed && !shared) {
      // Marked first: on Windows the running executable resists the removal
      // of the agent home, which then marks the folder after it.
      env.delete_self(env.self);
      env.remove_home(env.home);
    }
    if (env.os == platform::Os::windows) {
      // Never /End: it ends the program that the task started, this one,
      // and nothing after it would run. The deletion leaves it running.
      try {
        env.run("schtasks", {"/Delete", "/TN", agent_task_name(game_dir), "/F"});
      } catch (...) {
        log_dropped(game_dir, "Не удалось удалить задачу «" + agent_task_name(game_dir) + "»");
      }
    }
  } catch (...) {
    log_dropped(game_dir, "Не удалось удалить службу");
  }
}

int effective_interval(int requested) { return std::max(AGENT_MIN_INTERVAL, requested); }

int run_watch(int requested_interval, const fs::path& game_dir, const WatchHost& host) {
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

  const int interval = effective_interval(requested_interval);
  updater::agent_log(game_dir, "Служба Velmora запущена (интервал " + std::to_string(interval) + "с, папка " +
                          platform::utf8(game_dir) + ")");

  FailureLog failures;
  int missing = 0;
  for (;;) {
    failures.start_cycle();
    try {
      const GamePresence presence = game_presence(game_dir, host.platform);
      if (presence.missing) {
        if (++missing >= MISSING_GAME_LIMIT) {
          updater::agent_log(game_dir, "Игра не найдена — служба удаляет себя");
          host.remove_self(game_dir);
          return 0;
        }
      } else {
        // A game that cannot be seen is not a game that is gone.
        missing = 0;
        if (!presence.error.empty()) failures.failure(game_dir, "Папка игры недоступна: " + presence.error, now(host));
        watch_once(game_dir, host, failures);
      }
    } catch (...) {
      failures.failure(game_dir, "Сбой цикла: " + update_protocol::describe(std::current_exception()), now(host));
    }
    if (!failures.failed_this_cycle()) failures.good_cycle();
    host.sleep(std::chrono::seconds(interval));
  }
}

void watch_once(const fs::path& game_dir, const WatchHost& host) {
  FailureLog failures;
  watch_once(game_dir, host, failures);
}

void watch_once(const fs::path& game_dir, const WatchHost& host, FailureLog& failures) {
  // The cheap tests first: a closed game costs no disk read at all.
  if (updater_ui_running(host.os)) return;
  if (!is_game_running(host.os, game_process_names(host.platform))) return;

  const std::optional<bool> translated = root_is_translated(game_dir, host.platform);
  const LauncherState launcher = launcher_state(game_dir, host.os, host.self);
  if (launcher == LauncherState::other_system_build) {
    // Another build of the system in place of the launcher is no game
    // update: the copies are brought to this build, under the game folder's
    // lock (a writer that holds it puts its own copies there).
    try {
      if (const std::optional<GameFolderLock> lock = GameFolderLock::try_take(game_dir, GameWriter::agent)) {
        refresh_system_copies(game_dir, host.os, host.self);
        updater::agent_log(game_dir, "Запускающий файл заменён текущей версией программы перевода");
      }
    } catch (const std::exception& e) {
      failures.failure(game_dir, "Не удалось обновить запускающий файл: " + std::string(e.what()), now(host));
    }
  }
  const bool launcher_current = launcher != LauncherState::not_ours;
  AgentChanges changes;
  try {
    changes = updater::changed_agent_targets(game_dir);
  } catch (const std::system_error& e) {
    failures.failure(game_dir, "Не удалось проверить файлы перевода: " + std::string(e.what()), now(host));
    return;
  }

  // Without a chapter-select file only a changed target counts as evidence.
  if (!translated && changes.changed.empty()) return;
  const std::vector<std::string> reasons = reset_reasons(translated, launcher_current, changes);
  if (reasons.empty()) return;

  updater::agent_log(game_dir, "Обнаружен сброс перевода: " + join(reasons, "; "));
  kill_game(host.os, game_process_names(host.platform));
  host.sleep(PAUSE_AFTER_KILL);
  updater::agent_log(game_dir, "Открываю мастер восстановления перевода");
  platform::start_detached(recovery_command(game_dir, host.self, host.os));
}

bool updater_ui_running(platform::Os os) noexcept {
  if (os != platform::Os::windows) return false;
  try {
    return platform::NamedMutex::exists(UPDATER_MUTEX_NAME);
  } catch (...) {
    return false;
  }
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
