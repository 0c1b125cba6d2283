#include "options.h"

#include <CLI/CLI.hpp>

#include "update_protocol/versions.h"

namespace updater {

ParsedArgs parse_args(const std::vector<std::string>& argv) {
  Options o;
  o.versions_url = update_protocol::VERSIONS_URL;
  o.base_url = update_protocol::BUILDS_URL;

  CLI::App app{"Обновление перевода от Velmora"};
  app.name(argv.empty() ? "velmora-updater" : argv.front());
  auto* modes = app.add_option_group("modes", "Режимы (не более одного)");
  modes->add_flag("--check", o.check, "проверить наличие новой версии и записать её");
  modes->add_flag("--patch", o.patch, "открыть окно и сразу установить обновление");
  modes->add_flag("--consume-request", o.consume_request, "прочитать и сбросить запрос на установку (код 10, если он был)");
  modes->add_flag("--watch", o.watch, "фоновый агент");
  modes->add_flag("--install-agent", o.install_agent, "установить агента и его задачу");
  modes->add_flag("--remove-agent", o.remove_agent, "остановить и удалить задачу агента");
  modes->add_flag("--uninstall", o.uninstall, "удалить перевод");
  modes->add_flag("--recover", o.recover, "окно восстановления перевода");
  modes->add_flag("--selftest", o.selftest, "проверка ключа выпусков");
  modes->require_option(0, 1);

  app.add_option("--install-dir", o.install_dir, "папка игры (по умолчанию папка программы)");
  app.add_flag("--wrapper", o.wrapper, "кнопка «Запустить игру» оставляет запуск вызвавшей программе");
  app.add_option("--interval", o.interval, "период опроса агента, в секундах");
  app.add_option("--versions-url", o.versions_url, "адрес списка версий");
  app.add_option("--base-url", o.base_url, "адрес папки сборок");

  std::vector<std::string> rest(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments reversed
  try {
    app.parse(rest);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return {std::nullopt, code == 0 ? 0 : 2};
  }
  return {o, 0};
}

}  // namespace updater
