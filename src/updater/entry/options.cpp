#include "options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <set>
#include <string_view>

#include "update_protocol/versions.h"

namespace updater {

namespace {

// A whole number in decimal digits, with an optional sign. Leading zeros are
// dropped, so that the parser never takes "010" for octal; "0x10" and "1e3"
// are refused.
std::string to_plain_decimal(std::string& text) {
  std::string_view digits = text;
  std::string sign;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    if (digits.front() == '-') sign = "-";
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "ожидается целое десятичное число: " + text;
  }
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
  text = sign + std::string(digits.substr(first));
  return {};
}

}  // namespace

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
  app.add_option("--interval", o.interval, "период опроса агента, в секундах")
      ->transform(CLI::Validator(to_plain_decimal, "INTEGER", "decimal"));
  app.add_option("--versions-url", o.versions_url, "адрес списка версий");
  app.add_option("--base-url", o.base_url, "адрес папки сборок");
  app.add_flag(std::string(ELEVATED_FLAG), o.elevated)->group("");  // internal: hidden from the help
  // A repeated value option takes its last value; a flag takes no value, so
  // that "--check=false" cannot turn into another mode.
  std::set<std::string> flags;
  for (CLI::Option* option : app.get_options()) {
    if (option->get_expected_min() > 0) {
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else {
      for (const std::string& name : option->get_lnames()) flags.insert("--" + name);
    }
  }
  for (CLI::Option* option : modes->get_options()) {
    for (const std::string& name : option->get_lnames()) flags.insert("--" + name);
  }

  std::vector<std::string> rest(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments reversed
  try {
    for (const std::string& arg : rest) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos && flags.contains(arg.substr(0, eq))) {
        throw CLI::ArgumentMismatch(arg.substr(0, eq) + ": флаг не принимает значения (" + arg + ")");
      }
    }
    app.parse(rest);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return {std::nullopt, code == 0 ? 0 : 2};
  }
  return {o, 0};
}

}  // namespace updater
