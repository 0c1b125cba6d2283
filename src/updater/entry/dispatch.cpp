#include "dispatch.h"

#include <stdexcept>

#include "platform/console.h"
#include "platform/system.h"
#include "platform/text.h"
#include "update_protocol/settings.h"
#include "update_protocol/signed_content.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/agent_task.h"
#include "updater/agent/watch.h"
#include "updater/entry/app.h"
#include "updater/entry/check_latest.h"
#include "updater/entry/single_instance.h"
#include "updater/patch/game_layout.h"

namespace updater {

namespace {

// An exact match on a name the caller has already lower-cased; a copy renamed to
// "velmora-uninstaller (1).exe" needs --uninstall.
bool is_uninstaller_name(std::string_view exe) {
  return exe == "velmora-uninstaller.exe" || exe == "velmora-uninstaller";
}

}  // namespace

const std::vector<Mode>& mode_table() {
  // The order is the dispatch order: the command-line modes first, then the
  // window modes, which run inside the single-instance guard.
  static const std::vector<Mode> table = {
      {"selftest", [](const Options& a, std::string_view) { return a.selftest; }, false, &ModeHandlers::selftest},
      {"uninstall", [](const Options& a, std::string_view exe) { return a.uninstall || is_uninstaller_name(exe); },
       false, &ModeHandlers::uninstall},
      {"watch", [](const Options& a, std::string_view) { return a.watch; }, false, &ModeHandlers::watch},
      {"install-agent", [](const Options& a, std::string_view) { return a.install_agent; }, false,
       &ModeHandlers::install_agent},
      {"remove-agent", [](const Options& a, std::string_view) { return a.remove_agent; }, false,
       &ModeHandlers::remove_agent},
      {"check", [](const Options& a, std::string_view) { return a.check; }, false, &ModeHandlers::check},
      {"consume-request", [](const Options& a, std::string_view) { return a.consume_request; }, false,
       &ModeHandlers::consume_request},
      {"game-wrapper", [](const Options&, std::string_view exe) { return exe == LAUNCHER_WRAPPER_NAME; }, true,
       &ModeHandlers::game_wrapper},
      {"recover", [](const Options& a, std::string_view) { return a.recover; }, true, &ModeHandlers::recover},
      {"update", [](const Options&, std::string_view) { return true; }, true, &ModeHandlers::update},
  };
  return table;
}

// Row order settles conflicts: "deltarune.exe --check" runs check, whose row comes earlier, while
// "deltarune.exe --recover" runs game-wrapper.
const Mode& choose_mode(const Options& args, std::string_view exe_name) {
  for (const Mode& mode : mode_table()) {
    if (mode.applies(args, exe_name)) return mode;
  }
  // The last row accepts everything, so the loop already returns it; keep update last, since rows
  // after it could not be chosen.
  return mode_table().back();
}

int run_main(const Process& process, const ModeHandlers& handlers, const Host& host) {
  const auto write = [&](platform::OutputStream stream, std::string_view text) {
    if (process.write && !text.empty()) process.write(stream, text);
  };
  ParsedArgs parsed = parse_args(process.argv);
  write(platform::OutputStream::out, parsed.out);
  write(platform::OutputStream::err, parsed.err);
  if (!parsed.options) return parsed.exit_code;
  const Options& args = *parsed.options;

  try {
    std::filesystem::path game_dir = resolve_game_dir(args.install_dir, process.working_dir, process.app_dir);
    const Mode& mode = choose_mode(args, process.exe_name);
    const ModeHandler& handler = handlers.*mode.handler;
    if (!handler) {
      write(platform::OutputStream::err,
            "Режим " + std::string(mode.name) + " недоступен в этой сборке: она собрана без окна\n");
      return EXIT_FAILURE_CODE;
    }
    if (!mode.window) return handler(args, game_dir);

    if (host.os == platform::Os::windows) {
      platform::set_app_user_model_id(L"Velmora.TranslationUpdater");  // a failure is ignored
    }
    SingleInstance guard;
    if (guard.already_running) {
      guard.close();
      return EXIT_OK;
    }
    // The guard's destructor releases it however the mode ends.
    register_window_guard(&guard);
    struct Unregister {
      ~Unregister() { register_window_guard(nullptr); }
    } unregister;
    if (args.patch && mode.handler == &ModeHandlers::update) {
      // A pending request is cleared in any case: this run is the patch it asked for.
      try {
        host.settings.consume_patch_request();
      } catch (const std::exception&) {
      }
    }
    return handler(args, game_dir);
  } catch (const std::exception& e) {
    write(platform::OutputStream::err, std::string(e.what()) + "\n");
    return EXIT_FAILURE_CODE;
  } catch (...) {
    return EXIT_FAILURE_CODE;
  }
}

ModeHandlers command_line_handlers(const Host& host) {
  ModeHandlers h;
  h.selftest = [](const Options&, const std::filesystem::path&) {
    return update_protocol::selftest() ? EXIT_OK : EXIT_FAILURE_CODE;
  };
  h.check = [host](const Options& args, const std::filesystem::path&) {
    // Callers outside the system read the exit code only: nothing is printed.
    try {
      check_latest(host.settings, args.versions_url);
      return EXIT_OK;
    } catch (...) {
      return EXIT_FAILURE_CODE;
    }
  };
  h.consume_request = [host](const Options&, const std::filesystem::path&) {
    return host.settings.consume_patch_request() ? EXIT_POSITIVE : EXIT_OK;
  };
  h.watch = [host](const Options& args, const std::filesystem::path& game_dir) {
    return run_watch(args.interval, game_dir, host);
  };
  // The agent's two commands say in one line what they did: a player types
  // them (ПРОЧТИ.txt), and an installer reads their exit status only.
  h.install_agent = [host](const Options&, const std::filesystem::path& game_dir) {
    const int status = install_agent_task(game_dir, host);
    if (status == 0) {
      platform::write_output(platform::OutputStream::out, "Служба восстановления перевода установлена (задача «" +
                                                              agent_task_name(game_dir) + "»).\n");
    } else {
      platform::write_output(platform::OutputStream::err,
                             "Служба восстановления перевода не установлена; причина записана в " +
                                 platform::utf8(agent_dir(game_dir) / AGENT_LOG_NAME) + "\n");
    }
    return status;
  };
  h.remove_agent = [host](const Options&, const std::filesystem::path& game_dir) {
    const int status = host.agent.remove_task(host, game_dir);
    if (status == 0) {
      platform::write_output(platform::OutputStream::out,
                             "Служба восстановления перевода удалена (задача «" + agent_task_name(game_dir) + "»).\n");
    } else if (host.os != platform::Os::windows) {
      platform::write_output(platform::OutputStream::err,
                             "Служба восстановления перевода не удалена: она бывает только в Windows.\n");
    } else {
      platform::write_output(platform::OutputStream::err,
                             "Служба восстановления перевода не удалена: команда schtasks /Delete завершилась с "
                             "кодом " +
                                 std::to_string(status) + " (задачи «" + agent_task_name(game_dir) +
                                 "» может не быть).\n");
    }
    return status;
  };
  return h;
}

}  // namespace updater
