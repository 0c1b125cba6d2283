#include "options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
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

// The help in Russian: CLI11's labels and its note on an option group that
// allows at most some of its options.
class RussianFormatter : public CLI::Formatter {
 public:
  RussianFormatter() {
    label("Usage", "Использование");
    label("OPTIONS", "ПАРАМЕТРЫ");
    label("TEXT", "ТЕКСТ");
    label("REQUIRED", "ОБЯЗАТЕЛЬНО");
    label("Positionals", "Аргументы");
    label("Needs", "Требует");
    label("Excludes", "Исключает");
    label("Env", "Переменная окружения");
  }

  std::string make_description(const CLI::App* app) const override {
    std::string text = app->get_description();
    const std::size_t most = app->get_require_option_max();
    const std::size_t least = app->get_require_option_min();
    std::string note;
    if (most > 0 && least == 0) {
      note = "[не более " + std::to_string(most) + " из этих параметров]";
    } else if (least > 0 && most == least) {
      note = "[ровно " + std::to_string(least) + " из этих параметров]";
    } else if (least > 0) {
      note = "[не менее " + std::to_string(least) + " из этих параметров]";
    }
    if (!note.empty()) text += (text.empty() ? "" : "\n") + note;
    return text.empty() ? std::string() : text + "\n";
  }

  // The left column padded by letters, not bytes: CLI11 pads by bytes, which
  // leaves a Cyrillic type name ("ТЕКСТ") short of the column.
  std::string make_option(const CLI::Option* option, bool positional) const override {
    std::string line = "  " + make_option_name(option, positional) + make_option_opts(option);
    const std::size_t letters = static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    const std::string description = make_option_desc(option);
    if (!description.empty()) {
      line +=
          letters >= column_width_ ? "\n" + std::string(column_width_, ' ') : std::string(column_width_ - letters, ' ');
      line += description;
    }
    return line + "\n";
  }

  // An option group under its own name, its note, then its options (CLI11
  // heads it "[Option Group: ...]").
  std::string make_expanded(const CLI::App* group) const override {
    std::string out = "\n" + group->get_group() + ":\n";
    const std::string note = make_description(group);
    if (!note.empty()) out += "  " + note;
    const CLI::App* parent = group->get_parent();
    for (const CLI::Option* option : group->get_options()) {
      if (option == group->get_help_ptr() || (parent && option == parent->get_help_ptr())) continue;
      out += make_option(option, false);
    }
    return out;
  }
};

// The text between the first "[" and the following "]" of a CLI11 message
// (the options it names), with ", " between them.
std::string bracketed(const std::string& message) {
  const std::size_t open = message.find('[');
  const std::size_t close = message.find(']', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::string list = message.substr(open + 1, close - open - 1);
  std::string out;
  for (char c : list) out += c == ',' ? std::string(", ") : std::string(1, c);
  return out;
}

// CLI11's usage errors in Russian. CLI11 words them in English; the failing
// arguments are taken from its message.
std::string russian_failure(const CLI::App*, const CLI::Error& e) {
  const std::string what = e.what();
  std::string text;
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    const std::size_t colon = what.find(": ");
    text = "Лишние аргументы: " + (colon == std::string::npos ? what : what.substr(colon + 2));
  } else if (dynamic_cast<const CLI::RequiredError*>(&e) && what.find('[') != std::string::npos) {
    text = "Можно указать не более одного из режимов: " + bracketed(what);
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && what.find("required") != std::string::npos) {
    text = "Не задано значение параметра " + what.substr(0, what.find(':'));
  } else if (dynamic_cast<const CLI::ConversionError*>(&e)) {
    text = "Неверное значение: " + what;
  } else {
    // Our own texts (a flag with a value, a non-decimal number) are Russian already.
    text = what;
  }
  return text + "\nПодробнее: --help\n";
}

}  // namespace

ParsedArgs parse_args(const std::vector<std::string>& argv) {
  Options o;
  o.versions_url = update_protocol::VERSIONS_URL;
  o.base_url = update_protocol::BUILDS_URL;

  CLI::App app{"Обновление перевода от Velmora"};
  app.name(argv.empty() ? "velmora-updater" : argv.front());
  app.formatter(std::make_shared<RussianFormatter>());
  app.failure_message(russian_failure);
  app.option_defaults()->group("Параметры");
  app.set_help_flag("-h,--help", "показать эту справку и выйти");
  // The program's own version, the one its download is named after (the
  // translation's version is another thing: --check).
  app.set_version_flag("--version", std::string("velmora-updater ") + VELMORA_PROGRAM_VERSION,
                       "показать версию программы и выйти");
  auto* modes = app.add_option_group("Режимы");
  modes->add_flag("--check", o.check, "проверить наличие новой версии и записать её");
  modes->add_flag("--patch", o.patch, "открыть окно и сразу установить обновление");
  modes->add_flag("--consume-request", o.consume_request,
                  "прочитать и сбросить запрос на установку (код 10, если он был)");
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
      ->transform(CLI::Validator(to_plain_decimal, "", "decimal"))
      ->type_name("ЧИСЛО");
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
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    return {std::nullopt, code == 0 ? 0 : 2, out.str(), err.str()};
  }
  return {o, 0, {}, {}};
}

}  // namespace updater
