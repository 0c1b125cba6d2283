#include "uninstall.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/text.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/agent_task.h"
#include "updater/patch/targets.h"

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

std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "неизвестная ошибка";
  }
}

// Runs one step; a failure becomes "{prefix}{error}" in `lines`.
template <typename Step>
bool run_step(std::vector<std::string>& lines, const std::string& prefix, Step&& step) {
  try {
    step();
    return true;
  } catch (...) {
    lines.push_back(prefix + message_of(std::current_exception()));
    return false;
  }
}

}  // namespace

namespace detail {

UninstallEnvironment real_uninstall_environment() {
  UninstallEnvironment env;
  env.os = platform::current_os();
  env.agent_home = updater::agent_home();
  env.remove_agent_task = [](const fs::path& game_dir) { return updater::remove_agent_task(game_dir); };
  env.kill_agent_process = [] { updater::kill_agent_process(); };
  env.other_agent_tasks_remain = [](const fs::path& game_dir) { return updater::other_agent_tasks_remain(game_dir); };
  env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  env.delete_at_restart = [](const fs::path& p) { return platform::delete_at_restart(p); };
  return env;
}

void restore_original_executable(const fs::path& game_dir, platform::Os os) {
  if (os == platform::Os::macos) {
    const fs::path macos = game_dir.parent_path() / "MacOS";
    if (!fs::is_directory(macos)) return;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(macos)) entries.push_back(entry.path());
    constexpr std::string_view suffix = "_original";
    for (const fs::path& entry : entries) {
      const std::string name = platform::utf8(entry.filename());
      if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
      const fs::path restored = macos / platform::path_from_utf8(name.substr(0, name.size() - suffix.size()));
      platform::replace_file(entry, restored);
      fs::permissions(restored, fs::perms(0755), fs::perm_options::replace);
    }
    return;
  }
  const fs::path original = game_dir / "deltarune_original.exe";
  if (fs::exists(original)) platform::replace_file(original, game_dir / "DELTARUNE.exe");
}

bool remove_tree_forcefully(const fs::path& path, const UninstallEnvironment& env) {
  for (int attempt = 0; attempt < REMOVE_ATTEMPTS; ++attempt) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
    if (!something_at(path)) return true;
    env.sleep(REMOVE_RETRY_WAIT);
  }
  if (env.os == platform::Os::windows && something_at(path)) {
    // What resists now (a file held open by a running program) goes at the
    // next restart; entries before the folders that hold them.
    std::vector<std::pair<std::ptrdiff_t, fs::path>> entries;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      const fs::path& p = entry.path();
      entries.emplace_back(std::distance(p.begin(), p.end()), p);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [depth, entry] : entries) {
      std::error_code ec;
      // fs::remove deletes a file, or a folder only when it is empty.
      if (!fs::remove(entry, ec) || ec) env.delete_at_restart(entry);
    }
    std::error_code ec;
    if (!fs::remove(path, ec) || ec) env.delete_at_restart(path);
  }
  return !something_at(path);
}

std::vector<std::string> do_uninstall(const fs::path& game_dir, bool remove_agent, const UninstallEnvironment& env) {
  std::vector<std::string> lines;
  if (remove_agent) {
    // The exit status of the task removal is ignored: only a failure to run it counts.
    run_step(lines, "Служба: ", [&] { env.remove_agent_task(game_dir); });
    run_step(lines, "Остановка агента: ", [&] {
      env.kill_agent_process();
      env.sleep(AGENT_STOP_WAIT);
    });
  }

  const std::string platform = platform::platform_id(env.os);
  for (const PatchTarget& t : platform_targets(game_dir, platform).targets) {
    std::error_code ec;
    if (!fs::exists(t.backup, ec)) continue;
    run_step(lines, "Восстановление " + t.name + ": ", [&] {
      platform::copy_file_with_metadata(t.backup, t.target);
      fs::remove(t.backup);
    });
  }

  run_step(lines, "Восстановление запускающего файла: ", [&] { restore_original_executable(game_dir, env.os); });

  const std::string update_client = env.os == platform::Os::macos ? "update" : "update.exe";
  for (const std::string& relative : {std::string("ru_data.json"), std::string("velmora_translation_version.json"),
                                      update_client}) {
    const fs::path file = game_dir / relative;
    if (!something_at(file)) continue;
    run_step(lines, "Удаление " + relative + ": ", [&] { fs::remove(file); });
  }

  std::error_code ignored;
  fs::remove_all(agent_dir(game_dir), ignored);

  run_step(lines, "Удаление агента: ", [&] {
    // Without LOCALAPPDATA and a home folder the agent home would be a
    // relative path, that is a folder of the current one: never delete that.
    if (!env.agent_home.is_absolute()) {
      throw std::runtime_error("папка агента не определена: " + platform::utf8(env.agent_home));
    }
    // The agent home serves every game folder of the user: it stays while
    // the task of another one remains (a failed look keeps it too).
    if (env.other_agent_tasks_remain && env.other_agent_tasks_remain(game_dir)) return;
    if (!remove_tree_forcefully(env.agent_home, env)) lines.emplace_back(AGENT_REMOVED_AT_RESTART);
  });

  run_step(lines, "Сброс настроек: ", [] {
    update_protocol::write_ini_values({{std::string(update_protocol::VERSION_KEY), "0"},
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

}  // namespace detail

std::vector<std::string> do_uninstall(const fs::path& game_dir, bool remove_agent) {
  return detail::do_uninstall(game_dir, remove_agent, detail::real_uninstall_environment());
}

void restore_original_executable(const fs::path& game_dir) {
  detail::restore_original_executable(game_dir, platform::current_os());
}

bool remove_tree_forcefully(const fs::path& path) {
  return detail::remove_tree_forcefully(path, detail::real_uninstall_environment());
}

void schedule_self_delete() noexcept {
  try {
    detail::schedule_self_delete(platform::executable_path(), platform::current_os());
  } catch (...) {
  }
}

bool is_admin_nt() noexcept { return platform::is_user_an_admin(); }

}  // namespace updater
