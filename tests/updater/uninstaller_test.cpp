// The uninstaller as the user meets it: its real dialogs (offscreen) answered
// from the keyboard, on a sandbox game folder after a real update made by the
// update window with the test key. pkill (taskkill on Windows) is a recording stand-in on PATH; the
// "running executable" that deletes itself is a file of the test.

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <optional>

#include "platform/system.h"
#include "release_sandbox.h"
#include "support/command_stand_ins.h"
#include "support/locked_file.h"
#include "support/qt_test_main.h"
#include "update_protocol/settings.h"
#include "updater/agent/agent_state.h"
#include "updater/agent/agent_task.h"
#include "updater/uninstall/uninstaller.h"
#include "updater/wrapper/executable_mark.h"
#include "updater/window/update_job.h"
#include "updater/window/updater_window.h"

#include "test_host.h"

namespace fs = std::filesystem;
using namespace sandbox_testing;
using platform::Os;
using updater::UpdaterWindow;

namespace {

// What a message box showed when it came up.
struct SeenBox {
  QString title, text, informative, detailed;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;  // "text:role" in the box's order
  bool on_top = false, has_window_icon = false;
  bool self_existed = false;
  // How a screen reader meets it: the focused button, and the box's role,
  // name and description; whether any of its accessible texts has a break
  // point of a long path in it.
  QString focused;
  QAccessible::Role role = QAccessible::NoRole;
  QString accessible_name, accessible_description;
  bool break_points = false;
};

// Every accessible text of `iface` and the objects below it.
bool any_break_point(QAccessibleInterface* iface) {
  if (!iface) return false;
  for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help}) {
    if (iface->text(t).contains(QChar(0x200B))) return true;
  }
  for (int i = 0; i < iface->childCount(); ++i) {
    if (any_break_point(iface->child(i))) return true;
  }
  return false;
}

// The keys for each box in turn, pressed as the player presses them: through
// the box's window to the focused button.
struct KeysPerBox {
  explicit KeysPerBox(std::vector<std::vector<int>> keys) : boxes(std::move(keys)) {}
  std::vector<std::vector<int>> boxes;
};

// Plays the user at the uninstaller's modal boxes: looks every 20 ms, notes
// each new box and answers it with the next key (Return or Escape), or closes it.
class BoxUser {
 public:
  BoxUser(std::vector<int> keys, fs::path self) : keys_(std::move(keys)), self_(std::move(self)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start(testing_support::USER_TICK_MS);
  }
  BoxUser(KeysPerBox keys, fs::path self) : sequences_(std::move(keys.boxes)), self_(std::move(self)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start(testing_support::USER_TICK_MS);
  }
  std::vector<SeenBox> seen;
  // A box that its keys did not close within a generous while was closed
  // here, so that a key that does nothing fails the test instead of hanging it.
  bool stuck = false;
  void stop() { timer_.stop(); }

 private:
  void look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    if (box->property("answered").toBool()) {
      if (answered_.isValid() && answered_.hasExpired(10000)) {
        stuck = true;
        box->close();
      }
      return;
    }
    // A player presses keys once the box has come up with the focus on its
    // button (under Wine the activation comes a moment after the box shows;
    // Return and Escape reach the box without it, Space needs the focused
    // button). A box that never gets there is answered after 2 s anyway.
    if (box != waiting_for_) {
      waiting_for_ = box;
      shown_.start();
    }
    if ((!box->isActiveWindow() || !box->focusWidget()) && !shown_.hasExpired(2000)) return;
    box->setProperty("answered", true);
    answered_.start();
    SeenBox s;
    s.title = box->windowTitle();
    s.text = box->text();
    s.informative = box->informativeText();
    s.detailed = box->detailedText();
    s.icon = box->icon();
    for (QAbstractButton* b : box->buttons()) s.buttons << b->text() + ":" + QString::number(box->buttonRole(b));
    s.on_top = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    s.has_window_icon = !box->windowIcon().isNull();
    s.self_existed = fs::exists(self_);
    // The button that the box's window gives the keys to.
    if (auto* focused = qobject_cast<QAbstractButton*>(box->focusWidget())) s.focused = focused->text();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    s.role = iface->role();
    s.accessible_name = iface->text(QAccessible::Name);
    s.accessible_description = iface->text(QAccessible::Description);
    s.break_points = any_break_point(iface);
    seen.push_back(s);
    if (!sequences_.empty()) {
      const std::vector<int> keys = next_ < sequences_.size() ? sequences_[next_++] : std::vector<int>{};
      if (keys.empty()) box->close();
      for (int key : keys) QTest::keyClick(box->windowHandle(), static_cast<Qt::Key>(key));
      return;
    }
    const int key = next_ < keys_.size() ? keys_[next_++] : 0;
    if (key == 0) {
      box->close();
    } else {
      QTest::keyClick(box, static_cast<Qt::Key>(key));
    }
  }

  std::vector<int> keys_;
  std::vector<std::vector<int>> sequences_;
  std::size_t next_ = 0;
  QElapsedTimer answered_;
  QElapsedTimer shown_;
  const QMessageBox* waiting_for_ = nullptr;
  fs::path self_;
  QTimer timer_;
};

// Gives the first visible update window, or null before it is shown and after it has closed, so
// callers polling it must expect null.
UpdaterWindow* open_window() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<UpdaterWindow*>(w); window && window->isVisible()) return window;
  }
  return nullptr;
}

// Installs 2.0 through the update window and clicks "Закрыть" on its done page.
void update_for_real(ReleaseSandbox& s) {
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    UpdaterWindow* w = open_window();
    if (!w || w->content_layout()->count() == 0) return;
    auto* label = qobject_cast<QLabel*>(w->content_layout()->itemAt(0)->widget());
    if (!label || label->text() != "Обновление установлено") return;
    for (auto* b : w->button_bar()->findChildren<QPushButton*>()) {
      if (b->text() == "Закрыть") b->click();
    }
  });
  timer.start(testing_support::USER_TICK_MS);
  updater::run_update_window(s.urls(), s.game, s.host, updater::update_jobs(), false, false, nullptr);
}

const QString TITLE = "Удаление перевода Velmora";
// What a screen reader is given of the confirmation: its text and its
// informative text, each a sentence.
const QString ASK_SPOKEN =
    "Удалить русификатор DELTARUNE от Velmora? Оригинальные файлы игры будут восстановлены, а "
    "служба автообновления (если установлена) — удалена.";
// Roles as the decimal text that BoxUser puts after the colon, so an expected button is written as
// "OK:" + ACCEPT.
const QString ACCEPT = QString::number(QMessageBox::AcceptRole);
const QString REJECT = QString::number(QMessageBox::RejectRole);

// A sandbox after a real update, with what the launcher swap and the agent
// deployment add on Windows put there too.
// Each call as one line, so that a mismatch shows the calls.
QStringList command_lines(const std::vector<std::vector<std::string>>& calls) {
  // Words are joined by blanks, so {"pkill", "-x", "velmora-agent"} becomes "pkill -x
  // velmora-agent". Word boundaries are lost, which is fine for comparing but not for running a
  // line again.
  QStringList lines;
  for (const auto& call : calls) {
    QStringList words;
    for (const std::string& word : call) words << QString::fromStdString(word);
    lines << words.join(' ');
  }
  return lines;
}

struct Installed {
  Installed() {
    write_file(s.ini, "[Game]\nsave = 1\n");
    update_for_real(s);
    write_file(s.game / "deltarune_original.exe", "game launcher");
    write_file(s.game / "DELTARUNE.exe", "velmora updater " + std::string(updater::SYSTEM_EXECUTABLE_MARK));
    write_file(s.game / "update.exe", "velmora updater");
    write_file(s.game / "velmora_translation_version.json", "{}");
    write_file(home / "velmora-agent", "agent");
    write_file(self, "velmora uninstaller");
    host.self = self;
    // The dialogs and the files as off Windows (no elevation, the executable
    // deleted at once), the agent stopped with the running system's commands.
    const Os running = platform::current_os();
    host.agent.remove_task = [running](const updater::Host&, const fs::path& game) {
      return updater::remove_agent_task(game, running);
    };
    host.agent.kill = [running](const updater::Host&) { updater::kill_agent_process(running); };
    host.agent.other_tasks_remain = [running](const updater::Host& h, const fs::path& game) {
      return updater::other_agent_tasks_remain(game, running, h.run);
    };
  }
  ReleaseSandbox s;
  testing_support::CommandStandIns commands;
  const fs::path home = s.dir / "LocalAppData" / "Velmora";
  const fs::path self = s.dir / "bin" / "velmora-uninstaller";
  updater::Host host = testing_support::test_host(Os::other, home, s.ini);
  bool elevated = false;  // started as the elevated copy (--elevated)
};

}  // namespace

class UninstallerTest : public QObject {
  Q_OBJECT

 private slots:
  void update_then_uninstall_restores_the_game_and_removes_everything() {
    Installed i;
    ReleaseSandbox& s = i.s;
    QCOMPARE(s.host.settings.current_version(), std::string("2.0"));
    QVERIFY(fs::exists(s.game / "data.orig.win"));
    QVERIFY(fs::exists(s.game / "ru_data.json"));

    BoxUser user({Qt::Key_Return, Qt::Key_Return}, i.self);
    QCOMPARE(updater::run_uninstaller(s.game, i.elevated, i.host), 0);
    user.stop();

    QCOMPARE(user.seen.size(), std::size_t(2));
    const SeenBox& ask = user.seen[0];
    QCOMPARE(ask.title, TITLE);
    QCOMPARE(ask.icon, QMessageBox::Question);
    QCOMPARE(ask.text, QString("Удалить русификатор DELTARUNE от Velmora?"));
    QCOMPARE(ask.informative, QString("Оригинальные файлы игры будут восстановлены, а служба автообновления "
                                      "(если установлена) — удалена."));
    QCOMPARE(ask.buttons, QStringList({"Удалить:" + ACCEPT, "Отмена:" + REJECT}));
    QVERIFY(ask.on_top);
    QVERIFY(ask.has_window_icon);
    QCOMPARE(ask.focused, QString("Удалить"));
    QCOMPARE(ask.role, QAccessible::AlertMessage);
    QCOMPARE(ask.accessible_name, TITLE);
    QCOMPARE(ask.accessible_description, ASK_SPOKEN);
    QVERIFY(!ask.break_points);
    const SeenBox& result = user.seen[1];
    QCOMPARE(result.title, TITLE);
    QCOMPARE(result.icon, QMessageBox::Information);
    QCOMPARE(result.text, QString("Перевод Velmora удалён. Оригинальные файлы игры восстановлены."));
    QCOMPARE(result.detailed, QString());
    QCOMPARE(result.buttons, QStringList({"OK:" + ACCEPT}));
    QVERIFY(result.on_top);
    QVERIFY(result.has_window_icon);
    QCOMPARE(result.role, QAccessible::AlertMessage);
    QCOMPARE(result.accessible_name, TITLE);
    QCOMPARE(result.accessible_description, QString("Перевод Velmora удалён. Оригинальные файлы игры восстановлены."));
    QVERIFY(!result.break_points);
    QVERIFY(result.self_existed);  // deleted only after the result box
    QVERIFY(!fs::exists(i.self));

    // The game's own files with their times, the backups gone.
    for (const auto& t : updater::platform_targets(s.game, "win").targets) {
      QCOMPARE(QString::fromStdString(read_file(t.target)), QString::fromStdString("untranslated " + t.name));
      QVERIFY(fs::last_write_time(t.target) == s.original_time);
      QVERIFY(!fs::exists(t.backup));
    }
    QCOMPARE(QString::fromStdString(read_file(s.game / "DELTARUNE.exe")), QString("game launcher"));
    for (const char* f : {"ru_data.json", "velmora_translation_version.json", "update.exe", "deltarune_original.exe",
                          "velmora_update"}) {
      QVERIFY2(!fs::exists(s.game / f), f);
    }
    QVERIFY(!fs::exists(i.home));
    QCOMPARE(QString::fromStdString(read_file(s.ini)),
             QString::fromStdString(testing_support::native_lines(
                 "[Game]\nsave = 1\n\n[VELMORA]\nvel_latest_version = 0\nvel_version = 0\nvel_request_patch = 0\n\n")));
    // The agent is stopped with the system's own commands; on Windows its
    // scheduled task is ended and deleted first, then the other tasks looked at.
    QStringList stop_agent;
    if (platform::current_os() == Os::windows) {
      const QString task = QString::fromStdString(updater::agent_task_name(s.game));
      stop_agent << "schtasks /End /TN " + task << "schtasks /Delete /TN " + task + " /F"
                 << "taskkill /F /IM velmora-agent.exe"
                 << "schtasks /Query /FO CSV /NH";
    } else {
      stop_agent << "pkill -x velmora-agent";
    }
    QCOMPARE(command_lines(i.commands.calls()).join(" | "), stop_agent.join(" | "));

    // Once more on the same folder: nothing left to do, the success form.
    write_file(i.self, "velmora uninstaller");
    BoxUser again({Qt::Key_Return, Qt::Key_Return}, i.self);
    QCOMPARE(updater::run_uninstaller(s.game, i.elevated, i.host), 0);
    QCOMPARE(again.seen.size(), std::size_t(2));
    QCOMPARE(again.seen[1].icon, QMessageBox::Information);
    QVERIFY(!fs::exists(i.self));
  }

  void failures_are_listed_and_the_rest_is_done() {
    Installed i;
    ReleaseSandbox& s = i.s;
    write_file(i.home / "logs" / "agent.log", "held");
    testing_support::LockedFile held_target(s.game / "data.win");
    testing_support::LockedFile held_agent(i.home / "logs" / "agent.log");
    if (!held_target.locked() || !held_agent.locked()) QSKIP("files cannot be locked here");

    BoxUser user({Qt::Key_Return, Qt::Key_Return}, i.self);
    QCOMPARE(updater::run_uninstaller(s.game, i.elevated, i.host), 0);
    QCOMPARE(user.seen.size(), std::size_t(2));
    const SeenBox& result = user.seen[1];
    QCOMPARE(result.icon, QMessageBox::Warning);
    QCOMPARE(result.text, QString("Перевод удалён, но с замечаниями."));
    const QStringList lines = result.detailed.split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("Восстановление ch_sel: "), qPrintable(lines[0]));
    QCOMPARE(lines[1], QString("Агент будет полностью удалён после перезагрузки компьютера."));
    QVERIFY(!fs::exists(i.self));

    // The held target keeps its backup; every other step went through.
    QVERIFY(fs::exists(s.game / "data.orig.win"));
    QCOMPARE(read_file(s.game / "chapter1_windows" / "data.win"), std::string("untranslated ch1"));
    QCOMPARE(QString::fromStdString(read_file(s.game / "DELTARUNE.exe")), QString("game launcher"));
    QVERIFY(!fs::exists(s.game / "velmora_update"));
    QVERIFY(!fs::exists(i.home / "velmora-agent"));
    QCOMPARE(s.host.settings.current_version(), std::string("0"));
  }

  void cancel_changes_nothing_and_keeps_the_executable_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Escape") << int(Qt::Key_Escape);
    QTest::newRow("closing the box") << 0;
  }
  void cancel_changes_nothing_and_keeps_the_executable() {
    QFETCH(int, key);
    Installed i;
    const auto before = i.s.game_files();
    const std::string ini = read_file(i.s.ini);
    BoxUser user({key}, i.self);
    QCOMPARE(updater::run_uninstaller(i.s.game, i.elevated, i.host), 0);
    QCOMPARE(user.seen.size(), std::size_t(1));
    QVERIFY(i.s.game_files() == before);
    QCOMPARE(read_file(i.s.ini), ini);
    QVERIFY(fs::exists(i.home / "velmora-agent"));
    QVERIFY(fs::exists(i.self));
    QVERIFY(i.commands.calls().empty());
  }

  // The uninstaller with the keyboard alone: Return and Space press the
  // focused button, "Отмена" too after a Tab, and Escape closes the result
  // box as its OK does.
  void keyboard_only_data() {
    QTest::addColumn<QList<int>>("ask");     // keys on the confirmation
    QTest::addColumn<QList<int>>("result");  // keys on the result box
    QTest::addColumn<bool>("removed");
    QTest::newRow("Return on Удалить, Return on OK")
        << QList<int>{Qt::Key_Return} << QList<int>{Qt::Key_Return} << true;
    QTest::newRow("Space on Удалить, Space on OK") << QList<int>{Qt::Key_Space} << QList<int>{Qt::Key_Space} << true;
    QTest::newRow("Return on Удалить, Escape on the result")
        << QList<int>{Qt::Key_Return} << QList<int>{Qt::Key_Escape} << true;
    QTest::newRow("Tab and Return on Отмена") << QList<int>{Qt::Key_Tab, Qt::Key_Return} << QList<int>{} << false;
    QTest::newRow("Tab and Space on Отмена") << QList<int>{Qt::Key_Tab, Qt::Key_Space} << QList<int>{} << false;
  }
  void keyboard_only() {
    QFETCH(QList<int>, ask);
    QFETCH(QList<int>, result);
    QFETCH(bool, removed);
    Installed i;
    const auto before = i.s.game_files();
    KeysPerBox keys({std::vector<int>(ask.begin(), ask.end())});
    if (removed) keys.boxes.emplace_back(result.begin(), result.end());
    BoxUser user(keys, i.self);
    QCOMPARE(updater::run_uninstaller(i.s.game, i.elevated, i.host), 0);
    user.stop();
    QVERIFY2(!user.stuck, "a box stayed open after its keys");
    QCOMPARE(user.seen.size(), std::size_t(removed ? 2 : 1));
    QCOMPARE(user.seen[0].focused, QString("Удалить"));
    QCOMPARE(user.seen[0].accessible_description, ASK_SPOKEN);
    QCOMPARE(fs::exists(i.self), !removed);
    QCOMPARE(fs::exists(i.s.game / "data.orig.win"), !removed);
    if (removed) {
      QCOMPARE(user.seen[1].icon, QMessageBox::Information);
      QCOMPARE(user.seen[1].focused, QString("OK"));
    } else {
      QVERIFY(i.s.game_files() == before);
      QVERIFY(i.commands.calls().empty());
    }
  }

  void windows_without_rights_only_starts_the_elevated_copy() {
    Installed i;
    const auto before = i.s.game_files();
    std::vector<std::tuple<fs::path, std::string, fs::path>> started;
    i.host.os = Os::windows;
    i.host.rights.start_elevated = [&](const fs::path& program, const std::string& parameters, const fs::path& dir) {
      started.emplace_back(program, parameters, dir);
      return false;  // the prompt refused: still nothing else happens
    };
    BoxUser user({}, i.self);
    QCOMPARE(updater::run_uninstaller(i.s.game, i.elevated, i.host), 0);
    QCoreApplication::processEvents();
    QVERIFY(user.seen.empty());
    QCOMPARE(started.size(), std::size_t(1));
    QCOMPARE(std::get<0>(started[0]), i.self);
    QCOMPARE(std::get<1>(started[0]), "--uninstall --elevated --install-dir \"" + platform::utf8(i.s.game) + "\"");
    QCOMPARE(std::get<2>(started[0]), i.s.game);
    QVERIFY(i.s.game_files() == before);
    QVERIFY(fs::exists(i.self));
  }

  void the_elevated_copy_still_without_rights_says_so_and_starts_no_other() {
    // "runas" without UAC, or for a standard user, gives a copy that is still
    // no administrator: it must not start the next one, for ever.
    Installed i;
    const auto before = i.s.game_files();
    int starts = 0;
    i.host.os = Os::windows;
    i.elevated = true;
    i.host.rights.start_elevated = [&](const fs::path&, const std::string&, const fs::path&) { return ++starts, true; };
    BoxUser user({Qt::Key_Return}, i.self);
    QCOMPARE(updater::run_uninstaller(i.s.game, i.elevated, i.host), 1);
    QCOMPARE(starts, 0);
    QCOMPARE(user.seen.size(), std::size_t(1));
    QCOMPARE(user.seen[0].title, TITLE);
    QCOMPARE(user.seen[0].text, QString("Перевод не удалён: для удаления нужны права администратора."));
    QCOMPARE(user.seen[0].icon, QMessageBox::Critical);
    QVERIFY(user.seen[0].on_top);
    QVERIFY(i.s.game_files() == before);
    QVERIFY(fs::exists(i.self));
    QVERIFY(i.commands.calls().empty());
  }

  // Started from a folder that holds no game (a downloads folder), nothing
  // there is the system's to delete: an error box, exit code 1, every file
  // kept, no elevation prompt and no self-deletion.
  void folder_without_a_game_is_refused_and_nothing_is_touched_data() {
    QTest::addColumn<int>("os");
    QTest::newRow("Windows without rights") << int(Os::windows);
    QTest::newRow("elsewhere") << int(Os::other);
  }
  void folder_without_a_game_is_refused_and_nothing_is_touched() {
    QFETCH(int, os);
    Installed i;
    const fs::path downloads = i.s.dir / "Загрузки";
    for (const char* f : {"update.exe", "ru_data.json", "velmora_translation_version.json"}) {
      write_file(downloads / f, f);
    }
    bool elevated = false;
    i.host.os = static_cast<Os>(os);
    i.host.rights.start_elevated = [&](const fs::path&, const std::string&, const fs::path&) {
      return elevated = true;
    };
    BoxUser user({Qt::Key_Return}, i.self);
    QCOMPARE(updater::run_uninstaller(downloads, i.elevated, i.host), 1);
    user.stop();
    QCOMPARE(user.seen.size(), std::size_t(1));
    QCOMPARE(user.seen[0].title, TITLE);
    QCOMPARE(user.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(user.seen[0].text, QString::fromStdString(updater::detail::no_game_message(downloads)));
    QCOMPARE(user.seen[0].accessible_description, user.seen[0].text);
    QVERIFY(!user.seen[0].break_points);
    QVERIFY(user.seen[0].text.contains(QString::fromStdString(platform::utf8(downloads))));
    for (const char* f : {"update.exe", "ru_data.json", "velmora_translation_version.json"}) {
      QCOMPARE(read_file(downloads / f), std::string(f));
    }
    QVERIFY(!elevated);
    QVERIFY(fs::exists(i.self));
    QVERIFY(fs::exists(i.home / "velmora-agent"));
    QVERIFY(i.commands.calls().empty());
    QCOMPARE(i.s.host.settings.current_version(), std::string("2.0"));
  }

  void elevated_parameters_keep_the_folder_one_argument_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("parameters");
    QTest::newRow("plain") << "C:\\Games\\DELTARUNE"
                           << "--uninstall --elevated --install-dir \"C:\\Games\\DELTARUNE\"";
    QTest::newRow("blank, Cyrillic, ampersand") << "C:\\Мои игры\\Tom & Jerry"
                                                << "--uninstall --elevated --install-dir \"C:\\Мои игры\\Tom & Jerry\"";
    QTest::newRow("drive root") << "D:\\"
                                << "--uninstall --elevated --install-dir \"D:\\\\\"";
  }
  void elevated_parameters_keep_the_folder_one_argument() {
    QFETCH(QString, folder);
    QFETCH(QString, parameters);
    QCOMPARE(
        QString::fromStdString(updater::detail::elevated_parameters(platform::path_from_utf8(folder.toStdString()))),
        parameters);
  }

  // Qt's own buttons of a box (the details button of the result box) speak
  // Russian, on every system, from the translation compiled in.
  void qt_buttons_of_a_box_are_russian() {
    updater::ensure_application();
    QMessageBox box;
    box.setText("Перевод удалён, но с замечаниями.");
    box.setDetailedText("Восстановление ch_sel: занято");
    box.show();
    QStringList texts;
    for (const QPushButton* button : box.findChildren<QPushButton*>()) texts << button->text();
    QVERIFY2(texts.contains("Показать подробности..."), qPrintable(texts.join(" | ")));
    QVERIFY2(!texts.join(" ").contains("Details"), qPrintable(texts.join(" | ")));
    box.close();
  }
};

// The moc include that follows is needed because the Q_OBJECT class is declared in a source file;
// without it the class's meta-object code would be missing at link time.
VELMORA_QTEST_MAIN(UninstallerTest)
#include "uninstaller_test.moc"
