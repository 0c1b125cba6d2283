// The update wizard end to end: the real window (offscreen) with the real
// update job, the loopback builds server, the sample patcher and, for the
// launcher wrapper, a stand-in for the game's own launcher. A scripted user
// watches the page headings and clicks as a player would.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

#include "release_sandbox.h"
#include "support/qt_test_main.h"
#include "support/stand_in.h"
#include "update_protocol/settings.h"
#include "updater/window/update_job.h"
#include "updater/window/updater_window.h"
#include "updater/wrapper/game_wrapper.h"

namespace fs = std::filesystem;
using testing_support::action;
using namespace sandbox_testing;
using updater::UpdaterWindow;

namespace {

UpdaterWindow* open_window() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<UpdaterWindow*>(w); window && window->isVisible()) return window;
  }
  return nullptr;
}

QString heading_of(UpdaterWindow& w) {
  if (w.content_layout()->count() == 0) return {};
  auto* label = qobject_cast<QLabel*>(w.content_layout()->itemAt(0)->widget());
  return label ? label->text() : QString();
}

// Plays the user: every 25 ms looks at the open window's page; when the
// heading of the next step shows (and its condition holds), clicks that
// step's button, or closes the window when it names none. Never hangs: like
// the window tests, after 30 s it closes every window and fails, naming the
// page it waited for.
class User {
 public:
  struct Step {
    QString heading;
    QString click;  // empty: close the window
    std::function<bool()> when = [] { return true; };
  };

  explicit User(std::initializer_list<Step> steps) : steps_(steps) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start(testing_support::USER_TICK_MS);
    fallback_.setSingleShot(true);
    QObject::connect(&fallback_, &QTimer::timeout, [this] { give_up(); });
    fallback_.start(30000);
  }

  QStringList headings;  // every page seen, in order

 private:
  void look() {
    UpdaterWindow* w = open_window();
    if (!w) return;
    const QString heading = heading_of(*w);
    if (headings.isEmpty() || headings.back() != heading) headings << heading;
    if (next_ >= steps_.size() || heading != steps_[next_].heading || !steps_[next_].when()) return;
    const Step& step = steps_[next_++];
    if (step.click.isEmpty()) {
      w->close();
      return;
    }
    for (auto* b : w->button_bar()->findChildren<QPushButton*>()) {
      if (b->text() == step.click && b->isVisible()) {
        b->click();
        return;
      }
    }
    QFAIL(qPrintable("no button " + step.click));
  }

  // The event loop still runs after 30 s: the window has not ended.
  void give_up() {
    for (QWidget* top : QApplication::topLevelWidgets()) top->close();
    const QString seen = "; pages seen: " + headings.join(", ");
    if (next_ < steps_.size()) {
      QFAIL(qPrintable("30 s without the page \"" + steps_[next_].heading + "\"" + seen));
    }
    QFAIL(qPrintable("every step was taken, yet the window was still open after 30 s" + seen));
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QTimer timer_;
  QTimer fallback_;
};

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void update_mode_checks_installs_and_closes() {
    ReleaseSandbox s;
    User user({{"Обновление установлено", "Закрыть"}});
    bool relaunch = true;
    const int code =
        updater::run_update_window(s.urls(), s.game, s.host, updater::update_jobs(), false, false, &relaunch);
    QCOMPARE(code, 0);
    QVERIFY(!relaunch);
    QCOMPARE(user.headings,
             QStringList({"Проверка версии перевода", "Установка обновления", "Обновление установлено"}));
    QCOMPARE(s.host.settings.current_version(), std::string("2.0"));
    QVERIFY(s.staging_folders().empty());
  }

  void closing_mid_download_cancels_and_cleans_up() {
    ReleaseSandbox s;
    testing_support::Fault slow;
    slow.drip_bytes = 64;
    slow.drip_interval = 0.05;
    s.server().set_fault("/2.0/patch.zip", slow);
    User user({{"Установка обновления", "", [&] { return s.server().count("/2.0/patch.zip") > 0; }}});
    const int code = updater::run_update_window(s.urls(), s.game, s.host, updater::update_jobs(), true, false, nullptr);
    QCOMPARE(code, 0);
    // run_update_window returns once the job has stopped: nothing is left.
    QVERIFY(s.staging_folders().empty());
    QCOMPARE(s.host.settings.current_version(), std::string("0"));
    QVERIFY(!fs::exists(s.game / "data.orig.win"));
  }

  void wrapper_updates_on_request_and_starts_the_game_again() {
    ReleaseSandbox s;
    // The game's own launcher: records each run, asks for a patch on the
    // first one, and exits with 3.
    const fs::path launcher = s.game / "deltarune_original.exe";
    testing_support::install_stand_in(
        launcher,
        {action({"append", "runs.txt", "run"}), action({"if_lines_at_most", "runs.txt", "1"}),
         action({"write", platform::utf8(s.ini), "[VELMORA]\\nvel_request_patch = 1\\n"}), action({"exit", "3"})});

    User user({{"Обновление установлено", "Запустить игру"}});
    const int code = updater::run_game_wrapper(s.urls(), s.game, s.host, updater::run_wrapper_window);
    QCOMPARE(code, 3);  // the second run's exit code, passed through
    QCOMPARE(QString::fromStdString(read_file(s.game / "runs.txt")), QString("run\nrun\n"));
    QCOMPARE(user.headings, QStringList({"Установка обновления", "Обновление установлено"}));
    QCOMPARE(s.host.settings.current_version(), std::string("2.0"));
    QCOMPARE(s.host.settings.read_ini_value("vel_request_patch"), std::string("0"));
  }

  void wrapper_closed_after_update_does_not_start_the_game() {
    ReleaseSandbox s;
    const fs::path launcher = s.game / "deltarune_original.exe";
    testing_support::install_stand_in(
        launcher, {action({"append", "runs.txt", "run"}),
                   action({"write", platform::utf8(s.ini), "[VELMORA]\\nvel_request_patch = yes\\n"})});
    User user({{"Обновление установлено", "Закрыть"}});
    QCOMPARE(updater::run_game_wrapper(s.urls(), s.game, s.host, updater::run_wrapper_window), 0);
    QCOMPARE(QString::fromStdString(read_file(s.game / "runs.txt")), QString("run\n"));
  }
};

VELMORA_QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
