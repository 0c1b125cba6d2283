#include "uninstaller.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "platform/process.h"
#include "platform/text.h"
#include "updater/entry/options.h"
#include "updater/patch/game_layout.h"
#include "updater/window/event_loop_nudge.h"
#include "updater/window/page_accessibility.h"
#include "updater/window/updater_window.h"
#include "updater/window/window_constants.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void dress(QMessageBox& box) {
  box.setWindowTitle(q(UNINSTALL_TITLE));
  box.setWindowIcon(QApplication::windowIcon());
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

// The single OK of a box that only tells: the default button, with the
// keyboard focus, so that Return and Space press it as soon as the box shows
// (a QMessageBox gives the focus only to a default button that it is told of).
void only_ok(QMessageBox& box) {
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
}

// The box, until the user answers it. A screen reader reads its texts as
// it reads a wizard page.
void run_box(QMessageBox& box) {
  describe_for_screen_readers(box);
  EventLoopNudge nudge;
  box.exec();
}

// True when the user chose "Удалить"; Escape, "Отмена" and closing the box are a no.
bool confirmed() {
  QMessageBox box;
  dress(box);
  box.setIcon(QMessageBox::Question);
  box.setText(q("Удалить русификатор DELTARUNE от Velmora?"));
  box.setInformativeText(
      q("Оригинальные файлы игры будут восстановлены, а служба автообновления (если установлена) — удалена."));
  QPushButton* remove = box.addButton(q("Удалить"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(q("Отмена"), QMessageBox::RejectRole);
  box.setDefaultButton(remove);
  box.setEscapeButton(cancel);
  run_box(box);
  return box.clickedButton() == remove;
}

void show_result(const std::vector<std::string>& lines, bool nothing_restored) {
  QMessageBox box;
  dress(box);
  if (nothing_restored) {
    box.setIcon(QMessageBox::Critical);
    box.setText(q(std::string(detail::NOT_REMOVED_TEXT) + " " + std::string(NOTHING_RESTORED)));
    QStringList details;
    for (const auto& line : lines) details << QString::fromStdString(line);
    box.setDetailedText(details.join('\n'));
  } else if (lines.empty()) {
    box.setIcon(QMessageBox::Information);
    box.setText(q("Перевод Velmora удалён. Оригинальные файлы игры восстановлены."));
  } else {
    box.setIcon(QMessageBox::Warning);
    box.setText(q("Перевод удалён, но с замечаниями."));
    QStringList details;
    for (const auto& line : lines) details << QString::fromStdString(line);
    box.setDetailedText(details.join('\n'));
  }
  only_ok(box);
  run_box(box);
}

void show_critical(std::string_view text) {
  QMessageBox box;
  dress(box);
  box.setIcon(QMessageBox::Critical);
  box.setText(q(text));
  only_ok(box);
  run_box(box);
}

void show_no_admin_rights() { show_critical(detail::NO_ADMIN_RIGHTS_TEXT); }

void show_not_removed(const std::string& reason) {
  show_critical(std::string(detail::NOT_REMOVED_TEXT) + " " + reason);
}

}  // namespace

namespace detail {

std::string elevated_parameters(const fs::path& game_dir) {
  return "--uninstall " + std::string(ELEVATED_FLAG) + " --install-dir " +
         platform::quote_argument(platform::utf8(game_dir), true);
}

std::string no_game_message(const fs::path& game_dir) {
  return "В папке " + platform::utf8(game_dir) +
         " нет игры DELTARUNE. Удалять здесь нечего, ничего не изменено. Запустите удаление из папки игры.";
}

}  // namespace detail

int run_uninstaller(const fs::path& game_dir, bool elevated, const Host& host) {
  // The uninstall cannot go without the agent home: unknown, nothing starts.
  host.home();
  // Started from another folder (downloads, say), the uninstall would delete
  // that folder's files of the same names: refuse before anything, the
  // elevation prompt included.
  if (!game_present(game_dir, host.platform_id())) {
    ensure_application();
    QApplication::setWindowIcon(QIcon(q(APP_ICON_RESOURCE)));
    QMessageBox box;
    dress(box);
    box.setIcon(QMessageBox::Critical);
    box.setText(q(detail::no_game_message(game_dir)));
    only_ok(box);
    run_box(box);
    return 1;
  }
  if (host.os == platform::Os::windows && !host.rights.is_admin()) {
    if (elevated) {
      // "runas" gave a copy without administrator rights (UAC switched off,
      // a standard user): another start would do the same, for ever.
      ensure_application();
      QApplication::setWindowIcon(QIcon(q(APP_ICON_RESOURCE)));
      show_no_admin_rights();
      return 1;
    }
    // The elevated copy does everything; a refused prompt changes nothing.
    if (!host.self.empty()) host.rights.start_elevated(host.self, detail::elevated_parameters(game_dir), game_dir);
    return 0;
  }
  ensure_application();
  QApplication::setWindowIcon(QIcon(q(APP_ICON_RESOURCE)));
  if (!confirmed()) return 0;
  std::vector<std::string> lines;
  try {
    lines = do_uninstall(game_dir, true, host);
  } catch (const GameFolderBusyError& busy) {
    // Another writer (an update, a recovery) changes the game folder: nothing
    // was touched, and this executable stays for the next attempt.
    show_not_removed(busy.what());
    return 1;
  }
  // Nothing put back: the uninstaller stays for the next attempt.
  const bool nothing_restored = !lines.empty() && lines.back() == NOTHING_RESTORED;
  show_result(lines, nothing_restored);
  if (nothing_restored) return 1;
  if (!host.self.empty()) host.files.delete_self(host, host.self);
  return 0;
}

}  // namespace updater
