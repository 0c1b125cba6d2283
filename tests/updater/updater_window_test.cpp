// The update wizard on the offscreen platform: a real window fed with queued
// events and driven by jobs that post scripted events. Each test has its own
// game folder and settings file.

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaEnum>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/system.h"
#include "platform/text.h"
#include "support/builds_server.h"
#include "support/busy_processor.h"
#include "support/qt_test_main.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "test_host.h"
#include "update_protocol/settings.h"
#include "updater/entry/single_instance.h"
#include "updater/patch/patcher.h"
#include "updater/window/event_loop_nudge.h"
#include "updater/window/page_text.h"
#include "updater/window/update_job.h"
#include "updater/window/updater_window.h"

using namespace updater;
namespace fs = std::filesystem;

namespace {

// Marks, in a plain list of ints, the step that has no percentage; progress() turns it into
// std::nullopt before queuing the event. The table also uses -5 as a real value, so the mark has
// to lie far outside the tested numbers.
constexpr int NO_VALUE = INT_MIN;  // a "progress" event without a value

// The buttons test compares this with the button's own sheet character by character, so the
// spacing counts, even the missing blank between a closing brace and the next "QPushButton". A
// change of style has to be made here and in the window together.
QString primary_sheet() {
  return "QPushButton { color: #10211f; background-color: #00dfc8; border: 1px solid #008f82; padding: 2px 12px; "
         "font-weight: 600;}QPushButton:hover { background-color: #12cdbb; }QPushButton:pressed { "
         "background-color: #00b5a5; }QPushButton:disabled { color: #777777; background-color: #d8d8d8; "
         "border-color: #aaaaaa; }";
}
QString secondary_sheet() {
  return "QPushButton { color: #282828; background-color: #e1e1e1; border: 1px solid #8a8a8a; padding: 2px "
         "12px;}QPushButton:hover { background-color: #d3d3d3; }QPushButton:pressed { background-color: #c4c4c4; }";
}

// The content column, top to bottom, as "heading: ...", "label: ...",
// "muted: ...", "progress", "spacing N" and "stretch".
QStringList content_items(const UpdaterWindow& w) {
  // The kind of a label is read from its look, not from a tag: 14 points makes a heading, and
  // exactly the muted sheet makes a muted line. The heading test comes first. A change of either
  // look in the window therefore shows up here as a different prefix.
  QStringList out;
  for (int i = 0; i < w.content_layout()->count(); ++i) {
    // itemAt() only lends the item; the layout keeps owning it, so listing a page leaves it as it
    // was. For a spacer, widget() is null, the casts give null as well, and the item falls through
    // to the spacer branch.
    QLayoutItem* item = w.content_layout()->itemAt(i);
    if (auto* l = qobject_cast<QLabel*>(item->widget())) {
      const bool is_heading = l->font().pointSize() == 14;
      const bool muted = l->styleSheet() == "color: #626262;";
      out << QString(is_heading ? "heading: " : muted ? "muted: " : "label: ") + l->text();
    } else if (qobject_cast<QProgressBar*>(item->widget())) {
      out << "progress";
    } else if (QSpacerItem* spacer = item->spacerItem()) {
      // A stretch grows vertically, while fixed spacing does not and is listed with its height:
      // the gap of 14 pixels on the update page becomes "spacing 14".
      out << ((spacer->expandingDirections() & Qt::Vertical) ? QString("stretch")
                                                             : QString("spacing %1").arg(spacer->sizeHint().height()));
    } else {
      out << "other";
    }
  }
  return out;
}

// The button bar, left to right, as "primary: ...", "secondary: ..." and "stretch".
QStringList button_items(const UpdaterWindow& w) {
  QStringList out;
  for (int i = 0; i < w.button_layout()->count(); ++i) {
    QLayoutItem* item = w.button_layout()->itemAt(i);
    if (auto* b = qobject_cast<QPushButton*>(item->widget())) {
      // The default flag decides between primary and secondary, so two default buttons in one bar
      // would both be listed as primary.
      out << QString(b->isDefault() ? "primary: " : "secondary: ") + b->text();
    } else if (item->spacerItem()) {
      out << "stretch";
    } else {
      out << "other";
    }
  }
  return out;
}

// Searches the layout and not the window's children, because buttons taken away by clear() live on
// as widgets until the event loop deletes them. The first exact match wins, and null means that
// the current page has no such button.
QPushButton* button(const UpdaterWindow& w, const QString& text) {
  for (int i = 0; i < w.button_layout()->count(); ++i) {
    auto* b = qobject_cast<QPushButton*>(w.button_layout()->itemAt(i)->widget());
    if (b && b->text() == text) return b;
  }
  return nullptr;
}

QString first_heading(const UpdaterWindow& w) {
  // A closed window still holds the items of its last page, so closed() has to be asked before the
  // column is read. An empty column gives an empty string.
  if (w.closed()) return "<closed>";
  const QStringList items = content_items(w);
  return items.isEmpty() ? QString() : items.first();
}

// Jobs that count their starts; each then runs `script` (if any).
struct Jobs {
  // Atomic because the jobs run beside the test's own thread. The tests read the counts once the
  // window has gone out of scope or its run function has returned, so a job still at work cannot
  // change them after the comparison.
  std::atomic<int> checks{0};
  std::atomic<int> updates{0};
  // An empty script leaves a job that counts its start and returns without posting an event, so
  // the page stays as the window built it. Scripts are set before the window starts a job, since
  // the job looks at them when it runs.
  JobBody check_script;
  JobBody update_script;

  // Both bodies capture this object by pointer, so Jobs must outlive the window; that is why the
  // tests declare it outside the block that holds the window. The order matters: the check body
  // comes first, the update body second.
  WindowJobs window_jobs() {
    return {[this](JobContext& ctx) {
              ++checks;
              if (check_script) check_script(ctx);
            },
            [this](JobContext& ctx) {
              ++updates;
              if (update_script) update_script(ctx);
            }};
  }
};

// Looks at the event about once a millisecond and has no time limit of its own. It returns only if
// something sets the cancel event, which closing the window does; tests that use it therefore also
// arm a timer that closes the window.
void wait_for_cancel(JobContext& ctx) {
  while (!ctx.cancel_event.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// "kind" or "kind:field:field" → the event.
WindowEvent parse_event(const QString& text) {
  // The text is cut at every colon, so a field cannot contain one itself: "progress:42:Распаковка
  // патча..." gives the kind, 42 and the status text. "progress" and "error" need both fields,
  // because they are read by index without a check of the count.
  const QStringList parts = text.split(':');
  const std::string kind = parts[0].toStdString();
  if (kind == "progress") {
    // An empty middle field means no value: "progress::c" splits into "progress", "" and "c", and
    // the optional stays empty. Calling toInt() on the empty text would give 0 instead, which is a
    // real percentage.
    std::optional<int> value;
    if (!parts[1].isEmpty()) value = parts[1].toInt();
    return WindowEvent::progress(value, parts[2].toStdString());
  }
  if (kind == "error") return WindowEvent::error(parts[1].toStdString(), parts[2].toStdString());
  return WindowEvent::of(kind);
}

// A page of the wizard, built as the window builds it.
void open_page(UpdaterWindow& w, const QString& page) {
  if (page == "checking") w.show_checking();
  if (page == "update") w.start_update();
  if (page == "done") w.show_updated();
  if (page == "up to date") w.show_up_to_date();
  if (page == "error") w.show_error("Не удалось проверить обновление", "нет сети");
  if (page == "recovery intro") w.show_recovery_intro();
}

// A key as the player presses it: given to the window's native window, which
// hands it to the focused widget as it does a key of the system. When a
// screen reader (any AT-SPI client) listens, Qt on Linux holds keys back
// until the accessibility registry has answered, so what a key does is
// waited for, not looked at at once.
Qt::Key key_named(const QString& name) {
  static const QMap<QString, Qt::Key> keys{{"Tab", Qt::Key_Tab},
                                           {"Return", Qt::Key_Return},
                                           {"Enter", Qt::Key_Enter},
                                           {"Space", Qt::Key_Space},
                                           {"Escape", Qt::Key_Escape}};
  return keys.value(name, Qt::Key_unknown);
}

// Shows the window and waits until the system has made it the active one,
// as it is before a player can type into it. Keys given to a window that is
// not active yet go nowhere (under Wine on a busy machine they could even
// keep the key's event processing from returning).
[[nodiscard]] bool show_active(UpdaterWindow& w) {
  w.show_window();
  return QTest::qWaitForWindowActive(&w);
}

void press(QWidget& window, const QString& key) {
  QVERIFY2(key_named(key) != Qt::Key_unknown, qPrintable(key));
  QTest::keyClick(window.windowHandle(), key_named(key));
}

// The text of the button with the keyboard focus, or "".
QString focused_button() {
  auto* b = qobject_cast<QPushButton*>(QApplication::focusWidget());
  return b ? b->text() : QString();
}

// The accessibility tree below `iface`, depth first, as a screen reader walks
// it; hidden objects (an old page's widgets before they go) are left out.
void walk(QAccessibleInterface* iface, QList<QAccessibleInterface*>& out) {
  if (!iface || iface->state().invisible) return;
  out << iface;
  for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i), out);
}

QString role_name(QAccessible::Role role) {
  return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

// "Role: name" for every object of the window that a screen reader presents;
// the plain containers without a name (the central widget, the content
// column, the button bar) are left out.
QStringList readable_tree(QWidget& window) {
  QList<QAccessibleInterface*> all;
  walk(QAccessible::queryAccessibleInterface(&window), all);
  QStringList out;
  for (QAccessibleInterface* iface : all) {
    const QString name = iface->text(QAccessible::Name);
    if (iface->role() == QAccessible::Client && name.isEmpty()) continue;
    out << role_name(iface->role()) + ": " + name;
  }
  return out;
}

// Every text that a screen reader may be given, of every object below `root`.
QStringList every_accessible_text(QAccessibleInterface* root) {
  QList<QAccessibleInterface*> all;
  walk(root, all);
  QStringList out;
  for (QAccessibleInterface* iface : all) {
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help}) {
      out << iface->text(t);
    }
  }
  return out;
}

QAccessibleInterface* interface_of(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

// How a page's heading reads: as a heading, except where Qt's UI Automation
// bridge has no such control type (the Windows platform), as static text.
QString heading_item(const QString& text) {
  return (QGuiApplication::platformName() == "windows" ? "StaticText: " : "Heading: ") + text;
}

}  // namespace

class UpdaterWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    dir_ = std::make_unique<testing_support::TempDir>();
    game_ = dir_->path() / "game";
    fs::create_directories(game_);
    host_ = testing_support::test_host(platform::current_os(), {}, dir_->path() / "velmora_updater.ini");
    host_.settings.write_ini_values({{"vel_version", "1.2.0"}, {"vel_latest_version", "1.3.0"}});
    // The tests drive their windows through Qt Test's own event processing
    // (key presses, waits), not only through the window's loops, which run
    // with a nudge under Wine: so does every test here, but the two of the
    // event loop itself. Without it a pass that Wine keeps spinning on a busy
    // machine held the first key press of the suite (an Escape that closes
    // the window) until the suite's time limit, in about one run in ten.
    const std::string_view function = QTest::currentTestFunction();
    if (function != "aNudgeEndsEveryPassOfTheEventLoop" && function != "aPassOverTheQueueEndsOnABusyMachine") {
      nudge_ = std::make_unique<updater::EventLoopNudge>();
    }
  }
  void cleanup() {
    nudge_.reset();
    dir_.reset();
  }

  // Before any window exists the pictures are already registered.
  void picturesAreCompiledIn() {
    QImage banner(":/img/resources/preview.png");
    QCOMPARE(banner.size(), QSize(177, 351));
    QVERIFY(banner.hasAlphaChannel());

    QFile file(":/icons/resources/velmora.ico");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ico = file.readAll();
    auto u16 = [&](int at) { return quint8(ico[at]) | quint8(ico[at + 1]) << 8; };
    auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    QCOMPARE(u16(0), 0);
    QCOMPARE(u16(2), 1);
    QCOMPARE(u16(4), 6);
    const int sizes[] = {16, 32, 48, 64, 128, 256};
    for (int i = 0; i < 6; ++i) {
      const int entry = 6 + 16 * i;
      QCOMPARE(quint8(ico[entry]), quint8(sizes[i] % 256));
      QCOMPARE(u16(entry + 6), 32);
      const QByteArray image = ico.mid(int(u32(entry + 12)), int(u32(entry + 8)));
      if (sizes[i] == 256) {
        QVERIFY(image.startsWith("\x89PNG\r\n\x1a\n"));
      } else {
        QCOMPARE(u32(int(u32(entry + 12))), 40u);                        // bitmap header
        QCOMPARE(u32(int(u32(entry + 12)) + 8), quint32(2 * sizes[i]));  // colour and mask rows
      }
    }
    // Qt's own reader takes every image, transparent corners included.
    QImageReader reader(":/icons/resources/velmora.ico");
    QCOMPARE(reader.imageCount(), 6);
    QList<QSize> read;
    for (int i = 0; i < 6; ++i) {
      QVERIFY(reader.jumpToImage(i));
      const QImage img = reader.read();
      QVERIFY2(!img.isNull(), qPrintable(reader.errorString()));
      QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
      read << img.size();
    }
    QCOMPARE(read, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
  }

  void frame() {
    UpdaterWindow w(BuildsUrls{}, game_, host_, {});
    QCOMPARE(w.windowTitle(), QString("Обновление перевода от Velmora"));
    QCOMPARE(QApplication::applicationName(), QString("Обновление перевода от Velmora"));
    QVERIFY(!w.windowIcon().isNull());
    QCOMPARE(w.minimumSize(), QSize(530, 400));
    QCOMPARE(w.maximumSize(), QSize(530, 400));
    QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(w.centralWidget(), w.central());
    QCOMPARE(w.central()->objectName(), QString("updaterCentral"));
    QCOMPARE(w.central()->styleSheet(), QString("QWidget#updaterCentral { background-color: #f0f0f0; }"));
    QCOMPARE(w.separator()->frameShape(), QFrame::HLine);
    QCOMPARE(w.separator()->frameShadow(), QFrame::Sunken);
    QCOMPARE(w.timer()->interval(), 50);
    QVERIFY(!w.timer()->isActive());
    QVERIFY(!w.isVisible());
    // State read from the settings file at construction.
    QCOMPARE(w.context().local_version, std::string("1.2.0"));
    QCOMPARE(w.context().latest_version, std::string("1.3.0"));
    QCOMPARE(w.context().game_dir, game_);
    QVERIFY(!w.closed() && !w.updating() && !w.relaunch_game() && !w.wrapper_mode());
    QVERIFY(!w.context().force_patch && !w.context().cancel_event.is_set());
  }

  void geometry_data() {
    QTest::addColumn<QString>("element");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<int>("spacing");  // -1: no layout
    QTest::newRow("banner") << "preview" << QRect(0, 0, 171, 351) << -1;
    QTest::newRow("separator over the banner's last row") << "separator" << QRect(0, 350, 530, 3) << -1;
    QTest::newRow("content column") << "content" << QRect(184, 12, 329, 326) << 8;
    QTest::newRow("button bar") << "button_bar" << QRect(19, 360, 494, 32) << 10;
  }
  void geometry() {
    QFETCH(QString, element);
    QFETCH(QRect, rect);
    QFETCH(int, spacing);
    UpdaterWindow w(BuildsUrls{}, game_, host_, {});
    w.show_window();
    QWidget* widget = element == "preview"     ? static_cast<QWidget*>(w.preview())
                      : element == "separator" ? static_cast<QWidget*>(w.separator())
                      : element == "content"   ? w.content()
                                               : w.button_bar();
    QCOMPARE(widget->parentWidget(), w.central());
    QCOMPARE(widget->geometry(), rect);
    QCOMPARE(w.central()->geometry(), QRect(0, 0, 530, 400));
    if (spacing >= 0) {
      QVERIFY(widget->layout());
      QCOMPARE(widget->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
      QCOMPARE(widget->layout()->spacing(), spacing);
    }
  }

  // The label shows the picture's left 171 columns, unscaled, from its left edge.
  void bannerShowsTheLeftColumnsUnscaled() {
    UpdaterWindow w(BuildsUrls{}, game_, host_, {});
    w.show_window();
    QVERIFY(!w.preview()->hasScaledContents());
    const QImage shown = w.preview()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage expected =
        QImage(":/img/resources/preview.png").copy(0, 0, 171, 351).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown.size(), QSize(171, 351));
    QCOMPARE(shown, expected);
  }

  void headingsAndLabels() {
    UpdaterWindow w(BuildsUrls{}, game_, host_, {});
    w.show_window();
    QLabel* h = w.heading("Заголовок");
    QLabel* l = w.label("Обычная строка");
    QLabel* m = w.label("Приглушённая строка <b>не разметка</b>", true);
    QCOMPARE(h->font().family(), QString("Segoe UI"));
    QCOMPARE(h->font().pointSize(), 14);
    QCOMPARE(h->font().weight(), QFont::DemiBold);
    QCOMPARE(l->font().family(), QString("Segoe UI"));
    QCOMPARE(l->font().pointSize(), 10);
    QCOMPARE(l->font().weight(), QFont::Normal);
    QCOMPARE(h->styleSheet(), QString("color: #282828;"));
    QCOMPARE(l->styleSheet(), QString("color: #282828;"));
    QCOMPARE(m->styleSheet(), QString("color: #626262;"));
    QCOMPARE(m->textFormat(), Qt::PlainText);
    QCOMPARE(content_items(w), (QStringList{"heading: Заголовок", "label: Обычная строка",
                                            "muted: Приглушённая строка <b>не разметка</b>"}));

    // Texts wider than the column wrap at word boundaries.
    const QString long_text = "Очень длинная строка текста, которая никак не помещается в одну строку колонки";
    QLabel* long_heading = w.heading(long_text);
    QLabel* long_label = w.label(long_text + " " + long_text);
    QApplication::processEvents();
    for (QLabel* label : {long_heading, long_label}) {
      QVERIFY(label->wordWrap());
      QVERIFY(label->width() <= 329);
      QVERIFY2(label->height() >= 2 * label->fontMetrics().height(), "the text did not wrap");
    }
  }

  void buttons_data() {
    QTest::addColumn<QString>("secondary");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("secondary left, primary right")
        << "Закрыть" << QStringList{"secondary: Закрыть", "stretch", "primary: Запустить игру"};
    QTest::newRow("one button at the right end") << "" << QStringList{"stretch", "primary: Запустить игру"};
  }
  void buttons() {
    QFETCH(QString, secondary);
    QFETCH(QStringList, items);
    UpdaterWindow w(BuildsUrls{}, game_, host_, {});
    w.show_window();
    int primary_clicks = 0, secondary_clicks = 0;
    w.buttons(
        "Запустить игру", [&] { ++primary_clicks; }, secondary, [&] { ++secondary_clicks; });
    QApplication::processEvents();
    QCOMPARE(button_items(w), items);

    QPushButton* primary = button(w, "Запустить игру");
    QVERIFY(primary->isDefault());
    QCOMPARE(QApplication::focusWidget(), primary);
    QCOMPARE(primary->styleSheet(), primary_sheet());
    QCOMPARE(primary->minimumWidth(), 80);
    QCOMPARE(primary->height(), 24);
    QCOMPARE(primary->geometry().right(), w.button_bar()->width() - 1);
    QTest::keyClick(primary, Qt::Key_Return);
    // Qt's AT-SPI bridge delivers the key only once a listening screen reader
    // has seen it.
    QTRY_COMPARE(primary_clicks, 1);

    if (!secondary.isEmpty()) {
      QPushButton* other = button(w, secondary);
      QVERIFY(!other->isDefault());
      QCOMPARE(other->styleSheet(), secondary_sheet());
      QCOMPARE(other->minimumWidth(), 80);
      QCOMPARE(other->height(), 24);
      QCOMPARE(other->x(), 0);
      QTest::mouseClick(other, Qt::LeftButton);
      QCOMPARE(secondary_clicks, 1);
    }
    QCOMPARE(primary_clicks, 1);
  }

  void clearEmptiesBothLayoutsAtOnce() {
    UpdaterWindow w(BuildsUrls{}, game_, host_, {});
    w.show_window();
    w.start_update();
    QPointer<QLabel> status = w.status();
    QPointer<QPushButton> cancel = button(w, "Отмена");
    QVERIFY(status && cancel);
    w.clear();
    QCOMPARE(w.content_layout()->count(), 0);
    QCOMPARE(w.button_layout()->count(), 0);
    QVERIFY(status && cancel);  // not destroyed yet...
    QVERIFY(!w.status() && !w.progress() && !w.percent());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!status && !cancel);  // ...only when the event loop comes round
    // The frame stays.
    QVERIFY(w.preview()->isVisible() && w.content()->isVisible() && w.button_bar()->isVisible());
  }

  void centring_data() {
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("origin");
    // The origin is the area's corner plus half of what the window leaves free: (1920 - 530) / 2 =
    // 695 and (1040 - 400) / 2 = 320.
    QTest::newRow("full HD without task bar") << QRect(0, 0, 1920, 1040) << QPoint(695, 320);
    // Both halves are odd here: 837 / 2 gives 418 and 367 / 2 gives 183.
    QTest::newRow("odd remainders round down") << QRect(0, 0, 1367, 767) << QPoint(418, 183);
    // The area's own offset counts as well: 40 + (728 - 400) / 2 = 204. Without it the window
    // would sit 40 pixels too high.
    QTest::newRow("task bar on top") << QRect(0, 40, 1024, 728) << QPoint(247, 204);
    // On a screen with negative coordinates the offset still applies: -1280 + (1280 - 530) / 2 =
    // -905.
    QTest::newRow("screen left of the primary") << QRect(-1280, 0, 1280, 984) << QPoint(-905, 292);
    QTest::newRow("exactly the window") << QRect(10, 20, 530, 400) << QPoint(10, 20);
    // When the window does not fit, its origin stays at the area's corner. Plain centring would
    // give a negative margin, (480 - 530) / 2 = -25, and push the left edge out of the area.
    QTest::newRow("smaller than the window") << QRect(100, 50, 480, 320) << QPoint(100, 50);
    // The two directions are decided separately: x stays at 0 because 500 is too narrow, while y
    // is centred, (800 - 400) / 2 = 200.
    QTest::newRow("only narrower") << QRect(0, 0, 500, 800) << QPoint(0, 200);
  }
  void centring() {
    QFETCH(QRect, area);
    QFETCH(QPoint, origin);
    QCOMPARE(centred_origin(area), origin);
  }

  void showWindowCentresOnThePrimaryScreen() {
    UpdaterWindow w(BuildsUrls{}, game_, host_, {});
    w.showMinimized();
    w.show_window();
    QVERIFY(w.isVisible());
    QVERIFY(!(w.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)));
    QCOMPARE(w.pos(), centred_origin(QGuiApplication::primaryScreen()->availableGeometry()));
  }

  void pages_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("content");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("checking") << "checking"
                              << QStringList{"heading: Проверка версии перевода",
                                             "muted: Получаем список актуальных версий...", "stretch"}
                              << QStringList{"stretch", "primary: Отмена"};
    QTest::newRow("update") << "update"
                            << QStringList{"heading: Установка обновления",
                                           "muted: Ваша версия: 1.2.0\nАктуальная версия: 1.3.0",
                                           "spacing 14",
                                           "label: Подготовка обновления...",
                                           "progress",
                                           "muted: 0%",
                                           "stretch"}
                            << QStringList{"stretch", "primary: Отмена"};
    QTest::newRow("done") << "done"
                          << QStringList{"heading: Обновление установлено", "label: Перевод обновлён до версии 1.2.0.",
                                         "stretch"}
                          << QStringList{"secondary: Закрыть", "stretch", "primary: Запустить игру"};
    QTest::newRow("up to date") << "up to date"
                                << QStringList{"heading: Установлена последняя версия", "muted: Версия перевода: 1.2.0",
                                               "stretch"}
                                << QStringList{"stretch", "primary: Закрыть"};
    QTest::newRow("error") << "error"
                           << QStringList{"heading: Не удалось установить обновление",
                                          "muted: Не найден файл игры: <data.win>", "stretch"}
                           << QStringList{"stretch", "primary: Закрыть"};
    QTest::newRow("recovery intro")
        << "recovery intro"
        << QStringList{"heading: Перевод слетел после обновления",
                       "label: После обновления DELTARUNE русификатор Velmora был сброшен, и игра запустилась без "
                       "перевода.",
                       "muted: Установить перевод заново?", "stretch"}
        << QStringList{"secondary: Отмена", "stretch", "primary: Установить заново"};
  }
  void pages() {
    QFETCH(QString, page);
    QFETCH(QStringList, content);
    QFETCH(QStringList, buttons);
    Jobs jobs;
    {
      UpdaterWindow w(BuildsUrls{}, game_, host_, jobs.window_jobs());
      w.show_window();
      w.show_checking();  // every page replaces the one before
      if (page == "update") w.start_update();
      if (page == "done") w.show_updated();
      if (page == "up to date") w.show_up_to_date();
      if (page == "error") w.show_error("Не удалось установить обновление", "Не найден файл игры: <data.win>");
      if (page == "recovery intro") w.show_recovery_intro();
      QCOMPARE(content_items(w), content);
      QCOMPARE(button_items(w), buttons);
      if (page == "update") {
        QCOMPARE(w.progress()->minimum(), 0);
        QCOMPARE(w.progress()->maximum(), 100);
        QCOMPARE(w.progress()->value(), 0);
        QVERIFY(!w.progress()->isTextVisible());
        QCOMPARE(w.progress()->height(), 20);
        QCOMPARE(w.progress()->styleSheet(),
                 QString("QProgressBar { border: 1px solid #a0a0a0; background: white; }QProgressBar::chunk { "
                         "background: #00dfc8; }"));
        QVERIFY(w.percent()->alignment() & Qt::AlignRight);
        QVERIFY(w.updating());
      } else {
        QVERIFY(!w.status() && !w.progress() && !w.percent());
        QVERIFY(!w.updating());
      }
    }
    QCOMPARE(jobs.updates.load(), page == "update" ? 1 : 0);
    QCOMPARE(jobs.checks.load(), 0);
  }

  // Every transition of the wizard, from a page, by queued events and clicks.
  void transitions_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("wrapper");
    QTest::addColumn<bool>("game_installed");
    QTest::addColumn<QStringList>("steps");  // events, or "click:<button>"
    QTest::addColumn<QString>("page");       // first content item, or "<closed>"
    QTest::addColumn<bool>("relaunch");
    QTest::addColumn<int>("update_jobs");
    auto row = [](const char* name, const char* start, const char* latest, bool wrapper, bool game, QStringList steps,
                  const char* page, bool relaunch, int jobs) {
      QTest::newRow(name) << start << latest << wrapper << game << steps << page << relaunch << jobs;
    };
    const char* UPDATE = "heading: Установка обновления";
    const char* UP_TO_DATE = "heading: Установлена последняя версия";
    row("checking, newer version", "checking", "1.3.0", false, false, {"check_complete"}, UPDATE, false, 1);
    row("checking, newer version, reported twice", "checking", "1.3.0", false, false,
        {"check_complete", "check_complete"}, UPDATE, false, 1);
    row("checking, same version", "checking", "1.2.0", false, false, {"check_complete"}, UP_TO_DATE, false, 0);
    row("checking, older on the server", "checking", "1.1.9", false, false, {"check_complete"}, UP_TO_DATE, false, 0);
    row("checking, error", "checking", "1.3.0", false, false, {"error:Не удалось проверить обновление:нет сети"},
        "heading: Не удалось проверить обновление", false, 0);
    row("checking, cancel", "checking", "1.3.0", false, false, {"click:Отмена"}, "<closed>", false, 0);
    row("update, progress", "update", "1.3.0", false, false, {"progress:42:Распаковка патча..."}, UPDATE, false, 1);
    row("update, updated", "update", "1.3.0", false, false, {"updated"}, "heading: Обновление установлено", false, 1);
    row("update, up to date", "update", "1.3.0", false, false, {"up_to_date"}, UP_TO_DATE, false, 1);
    row("update, error", "update", "1.3.0", false, false, {"error:Не удалось установить обновление:диск полон"},
        "heading: Не удалось установить обновление", false, 1);
    row("update, cancelled", "update", "1.3.0", false, false, {"cancelled"}, "<closed>", false, 1);
    row("update, cancel", "update", "1.3.0", false, false, {"click:Отмена"}, "<closed>", false, 1);
    row("recovery, install again", "recovery", "1.3.0", false, false, {"click:Установить заново"}, UPDATE, false, 1);
    row("recovery, cancel", "recovery", "1.3.0", false, false, {"click:Отмена"}, "<closed>", false, 0);
    row("done, start game in wrapper mode", "done", "1.3.0", true, false, {"click:Запустить игру"}, "<closed>", true,
        0);
    row("done, close in wrapper mode", "done", "1.3.0", true, false, {"click:Закрыть"}, "<closed>", false, 0);
    row("done, the game starts", "done", "1.3.0", false, true, {"click:Запустить игру"}, "<closed>", false, 0);
    row("done, the game cannot start", "done", "1.3.0", false, false, {"click:Запустить игру"},
        "heading: Не удалось запустить игру", false, 0);
    row("up to date, close", "up to date", "1.3.0", false, false, {"click:Закрыть"}, "<closed>", false, 0);
    row("error, close", "error", "1.3.0", false, false, {"click:Закрыть"}, "<closed>", false, 0);
  }
  void transitions() {
    QFETCH(QString, start);
    QFETCH(QString, latest);
    QFETCH(bool, wrapper);
    QFETCH(bool, game_installed);
    QFETCH(QStringList, steps);
    QFETCH(QString, page);
    QFETCH(bool, relaunch);
    QFETCH(int, update_jobs);
    if (game_installed) {
      testing_support::install_stand_in(game_ / "DELTARUNE.exe", {});
    }
    Jobs jobs;
    {
      UpdaterWindow w(BuildsUrls{}, game_, host_, jobs.window_jobs(), wrapper);
      w.show_window();
      // The game starts on a worker, which reports through the queue.
      w.timer()->start();
      w.context().latest_version = latest.toStdString();
      if (start == "checking") w.show_checking();
      if (start == "update") w.start_update();
      if (start == "recovery") w.show_recovery_intro();
      if (start == "done") w.show_updated();
      if (start == "up to date") w.show_up_to_date();
      if (start == "error") w.show_error("Не удалось проверить обновление", "нет сети");
      for (const QString& step : steps) {
        if (step.startsWith("click:")) {
          QPushButton* b = button(w, step.mid(6));
          QVERIFY2(b, qPrintable(step));
          b->click();
        } else {
          w.context().events.put(parse_event(step));
          w.poll_events();
        }
      }
      QTRY_COMPARE(first_heading(w), page);
      QCOMPARE(w.relaunch_game(), relaunch);
      QCOMPARE(w.isVisible(), page != "<closed>");
      if (page == "heading: Не удалось запустить игру") {
        QCOMPARE(content_items(w).value(1),
                 "muted: " + QString::fromStdString(updater::with_path_break_points(
                                 "Не найден файл игры: " + platform::utf8(game_ / "DELTARUNE.exe"))));
      }
    }
    QCOMPARE(jobs.updates.load(), update_jobs);
  }

  void eventsQueuedInOnePeriodAreHandledInOneCallInOrder() {
    UpdaterWindow w(BuildsUrls{}, game_, host_, {});
    w.show_window();
    w.start_update();
    for (const char* e : {"progress:10:a", "progress:60:b", "progress::c", "progress:70:d"}) {
      w.context().events.put(parse_event(e));
    }
    w.poll_events();
    QCOMPARE(w.status()->text(), QString("d"));
    QCOMPARE(w.progress()->value(), 70);
    QCOMPARE(w.percent()->text(), QString("70%"));
    QVERIFY(!w.context().events.try_take());

    // A batch that ends the job: the bar reaches 100 before the done page.
    w.context().latest_version = "1.4.0";
    w.context().events.put(parse_event("progress:94:Установка новых файлов перевода..."));
    w.context().events.put(parse_event("updated"));
    w.poll_events();
    QCOMPARE(content_items(w).value(1), QString("label: Перевод обновлён до версии 1.4.0."));
    QCOMPARE(w.context().local_version, std::string("1.4.0"));
    QVERIFY(!w.updating());
  }

  void eventsAfterCloseAreIgnored() {
    UpdaterWindow w(BuildsUrls{}, game_, host_, {});
    w.show_window();
    w.timer()->start();
    w.show_checking();
    QVERIFY(w.close());
    QVERIFY(w.closed());
    QVERIFY(w.context().cancel_event.is_set());
    QVERIFY(!w.timer()->isActive());
    QVERIFY(!w.isVisible());
    w.context().events.put(WindowEvent::error("Не удалось проверить обновление", "поздно"));
    w.poll_events();
    QCOMPARE(first_heading(w), QString("<closed>"));
    QCOMPARE(content_items(w).value(0), QString("heading: Проверка версии перевода"));
    QVERIFY(w.context().events.try_take().has_value());  // still queued, never handled
  }

  void progress_data() {
    QTest::addColumn<QList<int>>("values");  // NO_VALUE: without a value
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("percent");
    QTest::newRow("no value: busy indicator") << QList<int>{NO_VALUE} << 0 << 0 << "";
    QTest::newRow("above 100") << QList<int>{150} << 100 << 100 << "100%";
    QTest::newRow("negative") << QList<int>{-5} << 100 << 0 << "0%";
    QTest::newRow("in range") << QList<int>{42} << 100 << 42 << "42%";
    QTest::newRow("busy, then a value restores the range") << QList<int>{NO_VALUE, 7} << 100 << 7 << "7%";
    QTest::newRow("value, then busy") << QList<int>{55, NO_VALUE} << 0 << 0 << "";
  }
  void progress() {
    QFETCH(QList<int>, values);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(QString, percent);
    UpdaterWindow w(BuildsUrls{}, game_, host_, {});
    w.start_update();
    for (int i = 0; i < values.size(); ++i) {
      const std::optional<int> v = values[i] == NO_VALUE ? std::nullopt : std::optional<int>(values[i]);
      w.context().events.put(WindowEvent::progress(v, "шаг " + std::to_string(i)));
    }
    w.poll_events();
    QCOMPARE(w.status()->text(), "шаг " + QString::number(values.size() - 1));
    QCOMPARE(w.progress()->minimum(), 0);
    QCOMPARE(w.progress()->maximum(), maximum);
    if (maximum > 0) QCOMPARE(w.progress()->value(), value);
    QCOMPARE(w.percent()->text(), percent);
  }

  void recoveryTwoQuickClicksStartOneJob() {
    testing_support::write_file(game_ / "data.win", "translated");
    testing_support::write_file(game_ / "data.orig.win", "original");
    testing_support::write_file(game_ / "chapter1_windows" / "data.orig.win", "original");
    Jobs jobs;
    bool force_seen = false;
    jobs.update_script = [&force_seen](JobContext& ctx) { force_seen = ctx.force_patch; };
    {
      UpdaterWindow w(BuildsUrls{}, game_, host_, jobs.window_jobs());
      w.show_window();
      w.show_recovery_intro();
      QPushButton* install = button(w, "Установить заново");
      install->click();
      install->click();  // before the event loop has taken the old page away
      QCOMPARE(first_heading(w), QString("heading: Установка обновления"));
      QVERIFY(w.context().force_patch);
    }
    QCOMPARE(jobs.updates.load(), 1);
    QVERIFY(force_seen);
    // Without a baseline nothing shows that the game replaced a target: the
    // backups stay, and the targets are rebuilt from them.
    QVERIFY(fs::exists(game_ / "data.orig.win"));
    QVERIFY(fs::exists(game_ / "chapter1_windows" / "data.orig.win"));
    QVERIFY(fs::exists(game_ / "data.win"));
  }

  // While a job runs, its install makes the new backups: a late recovery
  // call must neither delete them nor start a second job.
  void recoveryWhileAJobRunsDoesNothing() {
    Jobs jobs;
    {
      UpdaterWindow w(BuildsUrls{}, game_, host_, jobs.window_jobs());
      w.start_update();
      testing_support::write_file(game_ / "data.orig.win", "original");
      w.start_recovery();
      QVERIFY(!w.context().force_patch);
    }
    QVERIFY(fs::exists(game_ / "data.orig.win"));
    QCOMPARE(jobs.updates.load(), 1);
  }

  // The three ways of running the window, each closed on its first page.
  void run_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("checks");
    QTest::addColumn<int>("updates");
    QTest::newRow("update mode") << "update"
                                 << "heading: Проверка версии перевода" << 1 << 0;
    QTest::newRow("installing at once") << "patch"
                                        << "heading: Установка обновления" << 0 << 1;
    QTest::newRow("recovery") << "recovery"
                              << "heading: Перевод слетел после обновления" << 0 << 0;
  }
  void run() {
    QFETCH(QString, mode);
    QFETCH(QString, page);
    QFETCH(int, checks);
    QFETCH(int, updates);
    Jobs jobs;
    // A check that finishes only after the window has closed: its result is dropped.
    jobs.check_script = [](JobContext& ctx) {
      wait_for_cancel(ctx);
      ctx.latest_version = "9.0";
      ctx.events.put(WindowEvent::of(KIND_CHECK_COMPLETE));
    };
    jobs.update_script = wait_for_cancel;
    QString seen;
    {
      UpdaterWindow w(BuildsUrls{}, game_, host_, jobs.window_jobs());
      connect(w.timer(), &QTimer::timeout, &w, [&] {
        if (seen.isEmpty()) seen = first_heading(w);
        w.close();
      });
      QTimer::singleShot(30000, &w, &QWidget::close);  // never hang
      const int result = mode == "recovery" ? w.run_recovery() : w.run(mode == "patch");
      QCOMPARE(result, 0);
      QVERIFY(w.closed());
      QVERIFY(w.context().cancel_event.is_set());
      w.poll_events();
      QCOMPARE(content_items(w).value(0), page);
    }
    QCOMPARE(seen, page);
    QCOMPARE(jobs.checks.load(), checks);
    QCOMPARE(jobs.updates.load(), updates);
  }

  // Update mode from end to end with scripted jobs: the check finds a newer
  // version, the job re-checks (finding a still newer one), moves the bar and
  // installs; the update page keeps the versions it was built with.
  void runWithScriptedJobs() {
    Jobs jobs;
    std::atomic<bool> progress_seen{false};
    jobs.check_script = [](JobContext& ctx) {
      ctx.local_version = "1.2.0";
      ctx.latest_version = "1.3.0";
      ctx.events.put(WindowEvent::of(KIND_CHECK_COMPLETE));
    };
    jobs.update_script = [&progress_seen](JobContext& ctx) {
      ctx.latest_version = "1.3.1";
      ctx.events.put(WindowEvent::progress(std::nullopt, "Скачивание патча перевода..."));
      ctx.events.put(WindowEvent::progress(30, "Скачивание патча перевода..."));
      while (!progress_seen && !ctx.cancel_event.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ctx.events.put(WindowEvent::progress(94, "Установка новых файлов перевода..."));
      ctx.local_version = ctx.latest_version;
      ctx.events.put(WindowEvent::of(KIND_UPDATED));
    };
    QStringList update_page, done_page;
    {
      UpdaterWindow w(BuildsUrls{}, game_, host_, jobs.window_jobs());
      connect(w.timer(), &QTimer::timeout, &w, [&] {
        if (w.status() && w.percent()->text() == "30%") {
          update_page = content_items(w);
          progress_seen = true;
        }
        if (first_heading(w) == "heading: Обновление установлено") {
          done_page = content_items(w) + button_items(w);
          button(w, "Закрыть")->click();
        }
      });
      QTimer::singleShot(30000, &w, &QWidget::close);
      QCOMPARE(w.run(false), 0);
    }
    QCOMPARE(update_page,
             (QStringList{"heading: Установка обновления", "muted: Ваша версия: 1.2.0\nАктуальная версия: 1.3.0",
                          "spacing 14", "label: Скачивание патча перевода...", "progress", "muted: 30%", "stretch"}));
    QCOMPARE(done_page, (QStringList{"heading: Обновление установлено", "label: Перевод обновлён до версии 1.3.1.",
                                     "stretch", "secondary: Закрыть", "stretch", "primary: Запустить игру"}));
    QCOMPARE(jobs.checks.load(), 1);
    QCOMPARE(jobs.updates.load(), 1);
  }

  // The launcher wrapper's road: install at once, then "Запустить игру"
  // hands the start of the game back to the caller.
  void runUpdateWindowInWrapperMode() {
    Jobs jobs;
    jobs.update_script = [](JobContext& ctx) { ctx.events.put(WindowEvent::of(KIND_UPDATED)); };
    QTimer driver;
    int clicks = 0;
    connect(&driver, &QTimer::timeout, this, [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* w = qobject_cast<UpdaterWindow*>(top);
        if (w && !w->closed() && first_heading(*w) == "heading: Обновление установлено") {
          ++clicks;
          button(*w, "Запустить игру")->click();
        }
      }
    });
    driver.start(testing_support::USER_TICK_MS);
    // Never hang; tied to the driver, so that it cannot close a later test's window.
    QTimer::singleShot(30000, &driver, [] {
      for (QWidget* top : QApplication::topLevelWidgets()) top->close();
    });
    bool relaunch = false;
    QCOMPARE(run_update_window(BuildsUrls{}, game_, host_, jobs.window_jobs(), true, true, &relaunch), 0);
    QVERIFY(relaunch);
    QCOMPARE(clicks, 1);
    QCOMPARE(jobs.updates.load(), 1);
    QCOMPARE(jobs.checks.load(), 0);
  }

  void runRecoveryWindowEndsWhenCancelled() {
    Jobs jobs;
    QTimer driver;
    QString seen;
    connect(&driver, &QTimer::timeout, this, [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* w = qobject_cast<UpdaterWindow*>(top);
        if (w && !w->closed() && w->isVisible()) {
          seen = first_heading(*w);
          button(*w, "Отмена")->click();
        }
      }
    });
    driver.start(testing_support::USER_TICK_MS);
    // Never hang; tied to the driver, so that it cannot close a later test's window.
    QTimer::singleShot(30000, &driver, [] {
      for (QWidget* top : QApplication::topLevelWidgets()) top->close();
    });
    QCOMPARE(run_recovery_window(BuildsUrls{}, game_, host_, jobs.window_jobs()), 0);
    QCOMPARE(seen, QString("heading: Перевод слетел после обновления"));
    QCOMPARE(jobs.updates.load() + jobs.checks.load(), 0);
  }

  // Starting the game hands the single-instance guard on; when the game does
  // not start, the window that stays open takes it back.
  void gameStartHandsTheGuardOnOnlyWhenTheGameStarts_data() {
    QTest::addColumn<bool>("game_installed");
    QTest::newRow("the game cannot start") << false;
    QTest::newRow("the game starts") << true;
  }
  void gameStartHandsTheGuardOnOnlyWhenTheGameStarts() {
    QFETCH(bool, game_installed);
    if (game_installed) {
      testing_support::install_stand_in(game_ / "DELTARUNE.exe", {});
    }
    SingleInstance guard;
    register_window_guard(&guard);
    {
      UpdaterWindow w(BuildsUrls{}, game_, host_, {});
      w.show_window();
      w.timer()->start();
      w.show_updated();
      button(w, "Запустить игру")->click();
      const QString page = game_installed ? "<closed>" : "heading: Не удалось запустить игру";
      QTRY_COMPARE(first_heading(w), page);
      QCOMPARE(w.closed(), game_installed);
    }
    register_window_guard(nullptr);
    QCOMPARE(guard.released(), game_installed);
  }

  // A closed window's process ends soon, whatever the server does: the check
  // and the signature downloads stop at the cancel event.
  void closingStopsTheRealJobsAtOnce_data() {
    QTest::addColumn<bool>("patch_immediately");
    QTest::addColumn<QString>("stalled");
    QTest::newRow("versions list") << false << "/versions";
    QTest::newRow("its signature") << false << "/versions.sig";
    QTest::newRow("the archive's signature") << true << "/1.3.0/patch.zip.sig";
  }
  void closingStopsTheRealJobsAtOnce() {
    QFETCH(bool, patch_immediately);
    QFETCH(QString, stalled);
    testing_support::TempDir root;
    testing_support::write_file(root / "versions", "1.3.0\n");
    // A patcher in place, so that the update goes as far as its download.
    testing_support::write_file(
        game_ / "velmora_update" / "bin" / platform::platform_id() / updater::patcher_filename(platform::platform_id()),
        "the patcher");
    testing_support::BuildsServer server(root.path());
    testing_support::Fault stall;
    stall.stall_after = -1;
    server.set_fault(stalled.toStdString(), stall);
    BuildsUrls urls;
    urls.versions_url = server.url("versions");
    urls.base_url = server.base_url();

    std::chrono::steady_clock::time_point closed_at;
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
      if (server.count(stalled.toStdString()) == 0) return;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* w = qobject_cast<UpdaterWindow*>(top);
        if (w && !w->closed()) {
          closed_at = std::chrono::steady_clock::now();
          w->close();
        }
      }
    });
    driver.start(testing_support::USER_TICK_MS);
    // Never hang; tied to the driver, so that it cannot close a later test's window.
    QTimer::singleShot(30000, &driver, [] {
      for (QWidget* top : QApplication::topLevelWidgets()) top->close();
    });
    QCOMPARE(run_update_window(urls, game_, host_, update_jobs(), patch_immediately, false), 0);
    const auto waited = std::chrono::steady_clock::now() - closed_at;
    QVERIFY2(waited < std::chrono::seconds(1),
             qPrintable(QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())));
    QCOMPARE(server.count(stalled.toStdString()), std::size_t(1));
  }

  // A job that fails without reporting it still ends on the error page.
  void errorPageBreaksALongPathInsideTheColumn() {
    // A Windows path has no blank; without break points a word-wrapped
    // label cannot be narrower than the whole path and is cut off.
    const QString path =
        "C:\\Users\\Игрок\\AppData\\Local\\Temp\\velmora_update_1234567890\\Velmora\\"
        "chapter3_windows\\data.win";
    UpdaterWindow w(BuildsUrls{}, game_, host_, WindowJobs{});
    w.show_window();
    w.show_error("Не удалось установить обновление", "Не удалось заменить " + path + ": отказано в доступе");
    auto* details = qobject_cast<QLabel*>(w.content_layout()->itemAt(1)->widget());
    QVERIFY(details);
    QVERIFY2(details->minimumSizeHint().width() <= w.content()->width(),
             qPrintable(QString("%1 > %2").arg(details->minimumSizeHint().width()).arg(w.content()->width())));
    QVERIFY(details->text().remove(QChar(0x200B)).contains(path));
  }

  // Every page from the keyboard: Escape closes it as the close button does
  // (a running check or update is cancelled), Tab moves between the buttons,
  // and Return, Enter and Space press the focused button, a secondary one
  // included.
  void keys_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("wrapper");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("focus");  // the focused button after each key; "" when the page goes
    QTest::addColumn<QString>("page");       // first content item, or "<closed>"
    QTest::addColumn<bool>("relaunch");
    QTest::addColumn<int>("update_jobs");
    auto row = [](const char* name, const char* start, bool wrapper, QStringList keys, QStringList focus,
                  const char* page, bool relaunch,
                  int jobs) { QTest::newRow(name) << start << wrapper << keys << focus << page << relaunch << jobs; };
    const char* CLOSED = "<closed>";
    row("checking, Escape cancels the check", "checking", false, {"Escape"}, {""}, CLOSED, false, 0);
    row("update, Escape cancels the update", "update", false, {"Escape"}, {""}, CLOSED, false, 1);
    row("done, Escape does not start the game", "done", true, {"Escape"}, {""}, CLOSED, false, 0);
    row("up to date, Escape", "up to date", false, {"Escape"}, {""}, CLOSED, false, 0);
    row("error, Escape", "error", false, {"Escape"}, {""}, CLOSED, false, 0);
    row("recovery intro, Escape installs nothing", "recovery intro", false, {"Escape"}, {""}, CLOSED, false, 0);
    row("checking, Tab stays on the only button, Return", "checking", false, {"Tab", "Return"}, {"Отмена", ""}, CLOSED,
        false, 0);
    row("update, Space on Отмена", "update", false, {"Space"}, {""}, CLOSED, false, 1);
    row("done, Return on Запустить игру", "done", true, {"Return"}, {""}, CLOSED, true, 0);
    row("done, Space on Запустить игру", "done", true, {"Space"}, {""}, CLOSED, true, 0);
    row("done, Tab and Return on Закрыть", "done", true, {"Tab", "Return"}, {"Закрыть", ""}, CLOSED, false, 0);
    row("done, Tab and Enter on Закрыть", "done", true, {"Tab", "Enter"}, {"Закрыть", ""}, CLOSED, false, 0);
    row("done, Tab and Space on Закрыть", "done", true, {"Tab", "Space"}, {"Закрыть", ""}, CLOSED, false, 0);
    row("done, Tab, Tab back and Return", "done", true, {"Tab", "Tab", "Return"}, {"Закрыть", "Запустить игру", ""},
        CLOSED, true, 0);
    row("done, the game cannot start: Return shows the error", "done", false, {"Return"}, {"Закрыть"},
        "heading: Не удалось запустить игру", false, 0);
    row("up to date, Return on Закрыть", "up to date", false, {"Return"}, {""}, CLOSED, false, 0);
    row("error, Space on Закрыть", "error", false, {"Space"}, {""}, CLOSED, false, 0);
    row("recovery intro, Tab and Return on Отмена", "recovery intro", false, {"Tab", "Return"}, {"Отмена", ""}, CLOSED,
        false, 0);
    row("recovery intro, Tab and Space on Отмена", "recovery intro", false, {"Tab", "Space"}, {"Отмена", ""}, CLOSED,
        false, 0);
    row("recovery intro, Return installs again", "recovery intro", false, {"Return"}, {"Отмена"},
        "heading: Установка обновления", false, 1);
  }
  void keys() {
    QFETCH(QString, start);
    QFETCH(bool, wrapper);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, focus);
    QFETCH(QString, page);
    QFETCH(bool, relaunch);
    QFETCH(int, update_jobs);
    QCOMPARE(focus.size(), keys.size());
    Jobs jobs;
    jobs.check_script = wait_for_cancel;
    jobs.update_script = wait_for_cancel;
    {
      UpdaterWindow w(BuildsUrls{}, game_, host_, jobs.window_jobs(), wrapper);
      QVERIFY(show_active(w));
      w.timer()->start();
      open_page(w, start);
      if (start == "checking") w.check_worker();
      for (int i = 0; i < keys.size(); ++i) {
        press(w, keys[i]);
        if (!focus[i].isEmpty()) QTRY_COMPARE(focused_button(), focus[i]);
      }
      QTRY_COMPARE(first_heading(w), page);
      QCOMPARE(w.relaunch_game(), relaunch);
      if (page == "<closed>") {
        // What the close button leaves: the window closed, its jobs told to
        // stop, its queue no longer polled.
        QVERIFY(w.closed());
        QVERIFY(w.context().cancel_event.is_set());
        QVERIFY(!w.timer()->isActive());
        QVERIFY(!w.isVisible());
      } else {
        QVERIFY(!w.context().cancel_event.is_set());
      }
    }
    QCOMPARE(jobs.updates.load(), update_jobs);
  }

  // A held Return presses one button: its repeats do not reach the next
  // page's button, here the update page's "Отмена", which would cancel the
  // update that the first press started.
  void aHeldReturnPressesOneButton() {
    Jobs jobs;
    jobs.update_script = wait_for_cancel;
    UpdaterWindow w(BuildsUrls{}, game_, host_, jobs.window_jobs());
    QVERIFY(show_active(w));
    w.show_recovery_intro();
    QTest::keyPress(w.windowHandle(), Qt::Key_Return);
    QTRY_COMPARE(first_heading(w), QString("heading: Установка обновления"));
    QPushButton* cancel = button(w, "Отмена");
    QVERIFY(cancel && cancel->hasFocus());
    for (int i = 0; i < 3; ++i) {
      QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
      QApplication::sendEvent(cancel, &repeat);
    }
    QTest::keyRelease(w.windowHandle(), Qt::Key_Return);
    QVERIFY(!w.closed());
    QVERIFY(!w.context().cancel_event.is_set());
    press(w, "Return");  // a new press does
    QTRY_VERIFY(w.closed());
    QVERIFY(w.context().cancel_event.is_set());
  }

  // The wizard from its first page to its last with the keyboard alone, in
  // the real event loop: the player presses keys when a page shows, the jobs
  // are scripted.
  void keyboardOnlyRun_data() {
    QTest::addColumn<QString>("mode");  // "update" or "recovery"
    QTest::addColumn<bool>("wrapper");
    QTest::addColumn<QString>("latest");      // the newest version the check finds
    QTest::addColumn<bool>("finish");         // the update job installs; else it waits for the cancel event
    QTest::addColumn<QStringList>("script");  // "heading => keys"
    QTest::addColumn<QStringList>("pages");   // headings, in the order they showed
    QTest::addColumn<bool>("relaunch");
    QTest::addColumn<int>("checks");
    QTest::addColumn<int>("updates");
    QTest::addColumn<bool>("cancelled");  // the update job saw the cancel event
    const char* CHECKING = "Проверка версии перевода";
    const char* UPDATE = "Установка обновления";
    const char* DONE = "Обновление установлено";
    const char* INTRO = "Перевод слетел после обновления";
    QTest::newRow("update mode: the whole update, then Return starts the game")
        << "update" << true << "1.3.0" << true << QStringList{"Обновление установлено => Return"}
        << QStringList{CHECKING, UPDATE, DONE} << true << 1 << 1 << false;
    QTest::newRow("recovery: Tab, Tab and Space install again; Tab and Return close")
        << "recovery" << false << "1.3.0" << true
        << QStringList{"Перевод слетел после обновления => Tab Tab Space", "Обновление установлено => Tab Return"}
        << QStringList{INTRO, UPDATE, DONE} << false << 0 << 1 << false;
    QTest::newRow("update mode: Escape cancels the running update")
        << "update" << false << "1.3.0" << false << QStringList{"Установка обновления => Escape"}
        << QStringList{CHECKING, UPDATE} << false << 1 << 1 << true;
    QTest::newRow("update mode, nothing newer: Space closes")
        << "update" << false << "1.2.0" << true << QStringList{"Установлена последняя версия => Space"}
        << QStringList{CHECKING, "Установлена последняя версия"} << false << 1 << 0 << false;
  }
  void keyboardOnlyRun() {
    QFETCH(QString, mode);
    QFETCH(bool, wrapper);
    QFETCH(QString, latest);
    QFETCH(bool, finish);
    QFETCH(QStringList, script);
    QFETCH(QStringList, pages);
    QFETCH(bool, relaunch);
    QFETCH(int, checks);
    QFETCH(int, updates);
    QFETCH(bool, cancelled);
    // The jobs wait until the player has seen their page, so that no page
    // goes by unseen.
    std::mutex seen_mutex;
    QStringList seen;
    auto has_seen = [&](const QString& heading) {
      std::lock_guard lock(seen_mutex);
      return seen.contains(heading);
    };
    auto wait_for_page = [&](JobContext& ctx, const QString& heading) {
      while (!has_seen(heading) && !ctx.cancel_event.is_set()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    std::atomic<bool> cancel_seen{false};
    std::atomic<bool> force_seen{false};
    Jobs jobs;
    const std::string newest = latest.toStdString();
    jobs.check_script = [&, newest](JobContext& ctx) {
      wait_for_page(ctx, "Проверка версии перевода");
      ctx.latest_version = newest;
      ctx.events.put(WindowEvent::of(KIND_CHECK_COMPLETE));
    };
    jobs.update_script = [&, newest, finish](JobContext& ctx) {
      force_seen = ctx.force_patch;
      wait_for_page(ctx, "Установка обновления");
      if (!finish) {
        wait_for_cancel(ctx);
        cancel_seen = true;
        return;
      }
      ctx.events.put(WindowEvent::progress(50, "Установка новых файлов перевода..."));
      ctx.local_version = newest;
      ctx.events.put(WindowEvent::of(KIND_UPDATED));
    };
    bool relaunched = false;
    {
      UpdaterWindow w(BuildsUrls{}, game_, host_, jobs.window_jobs(), wrapper);
      QTimer player;
      connect(&player, &QTimer::timeout, &w, [&] {
        if (w.closed() || !w.isActiveWindow()) return;  // a player types into the active window
        const QString heading = first_heading(w).mid(QString("heading: ").size());
        {
          std::lock_guard lock(seen_mutex);
          if (!seen.isEmpty() && seen.last() == heading) return;
          seen << heading;
        }
        for (const QString& step : script) {
          const QStringList parts = step.split(" => ");
          if (parts[0] != heading) continue;
          for (const QString& key : parts[1].split(' ')) press(w, key);
        }
      });
      player.start(testing_support::USER_TICK_MS);
      bool gave_up = false;
      QTimer::singleShot(30000, &w, [&] {  // never hang, and say so
        gave_up = true;
        w.close();
      });
      QCOMPARE(mode == "recovery" ? w.run_recovery() : w.run(false), 0);
      QVERIFY2(!gave_up, qPrintable("the keys did not close the window; pages: " + seen.join(", ")));
      QVERIFY(w.closed());
      relaunched = w.relaunch_game();
    }  // the jobs are joined here
    QCOMPARE(seen, pages);
    QCOMPARE(relaunched, relaunch);
    QCOMPARE(jobs.checks.load(), checks);
    QCOMPARE(jobs.updates.load(), updates);
    QCOMPARE(cancel_seen.load(), cancelled);
    QCOMPARE(force_seen.load(), mode == "recovery");
  }

  // A focused button, the primary one included, shows a mark; an unfocused
  // one looks as its own style sheet draws it, with nothing added.
  void focusMarkOnEveryButton_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("primary") << "Запустить игру";
    QTest::newRow("secondary") << "Закрыть";
  }
  void focusMarkOnEveryButton() {
    QFETCH(QString, text);
    UpdaterWindow w(BuildsUrls{}, game_, host_, {});
    QVERIFY(show_active(w));
    w.show_updated();
    QPushButton* b = button(w, text);
    QPushButton* other = button(w, text == "Закрыть" ? "Запустить игру" : "Закрыть");
    QVERIFY(b && other);
    b->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(b->hasFocus());
    const QImage focused = b->grab().toImage();
    other->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(!b->hasFocus());
    const QImage unfocused = b->grab().toImage();
    QVERIFY2(focused != unfocused, "no focus mark");

    // The same button alone, with its style sheet only.
    QWidget alone;
    QPushButton same(b->text(), &alone);
    same.setStyleSheet(b->styleSheet());
    same.setDefault(b->isDefault());
    same.setFixedSize(b->size());
    alone.show();
    QCOMPARE(unfocused, same.grab().toImage());
  }

  // Each page read through Qt's accessibility interfaces, as a screen reader
  // reads it: the objects in tree order with their roles and names (the
  // heading first among the texts), and what is read when the page shows:
  // the focused button with its description, the page's spoken text.
  void accessibility_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("items");  // the page's objects after the banner
    QTest::addColumn<QString>("focused");    // the focused button
    QTest::addColumn<QString>("announced");  // its description
    QTest::addColumn<QString>("progress");   // the progress bar's description, if the page has one
    const QString path =
        "C:\\Users\\Игрок\\AppData\\Local\\Temp\\velmora_update_1234567890\\Velmora\\"
        "chapter3_windows\\data.win";
    QTest::newRow("checking") << "checking"
                              << QStringList{heading_item("Проверка версии перевода"),
                                             "StaticText: Получаем список актуальных версий...", "Button: Отмена"}
                              << "Отмена"
                              << "Проверка версии перевода. Получаем список актуальных версий..."
                              << "";
    QTest::newRow("update") << "update"
                            << QStringList{heading_item("Установка обновления"),
                                           "StaticText: Ваша версия: 1.2.0\nАктуальная версия: 1.3.0",
                                           "StaticText: Подготовка обновления...",
                                           "ProgressBar: Ход обновления",
                                           "StaticText: 0%",
                                           "Button: Отмена"}
                            << "Отмена"
                            << "Установка обновления. Ваша версия: 1.2.0. Актуальная версия: 1.3.0."
                            << "Подготовка обновления...";
    QTest::newRow("update, after a status line")
        << "update, progress"
        << QStringList{heading_item("Установка обновления"),
                       "StaticText: Ваша версия: 1.2.0\nАктуальная версия: 1.3.0",
                       "StaticText: Скачивание патча перевода...",
                       "ProgressBar: Ход обновления",
                       "StaticText: 30%",
                       "Button: Отмена"}
        << "Отмена"
        << "Установка обновления. Ваша версия: 1.2.0. Актуальная версия: 1.3.0."
        << "Скачивание патча перевода...";
    QTest::newRow("done") << "done"
                          << QStringList{heading_item("Обновление установлено"),
                                         "StaticText: Перевод обновлён до версии 1.2.0.", "Button: Закрыть",
                                         "Button: Запустить игру"}
                          << "Запустить игру"
                          << "Обновление установлено. Перевод обновлён до версии 1.2.0."
                          << "";
    QTest::newRow("up to date") << "up to date"
                                << QStringList{heading_item("Установлена последняя версия"),
                                               "StaticText: Версия перевода: 1.2.0", "Button: Закрыть"}
                                << "Закрыть"
                                << "Установлена последняя версия. Версия перевода: 1.2.0."
                                << "";
    QTest::newRow("error with a long path")
        << "error"
        << QStringList{heading_item("Не удалось установить обновление"),
                       "StaticText: Не удалось заменить " + path + ": отказано в доступе", "Button: Закрыть"}
        << "Закрыть"
        << "Не удалось установить обновление. Не удалось заменить " + path + ": отказано в доступе."
        << "";
    QTest::newRow("recovery intro")
        << "recovery intro"
        << QStringList{heading_item("Перевод слетел после обновления"),
                       "StaticText: После обновления DELTARUNE русификатор Velmora был сброшен, и игра запустилась "
                       "без перевода.",
                       "StaticText: Установить перевод заново?", "Button: Отмена", "Button: Установить заново"}
        << "Установить заново"
        << "Перевод слетел после обновления. После обновления DELTARUNE русификатор Velmora был сброшен, и игра "
           "запустилась без перевода. Установить перевод заново?"
        << "";
  }
  void accessibility() {
    QFETCH(QString, page);
    QFETCH(QStringList, items);
    QFETCH(QString, focused);
    QFETCH(QString, announced);
    QFETCH(QString, progress);
    const QString path =
        "C:\\Users\\Игрок\\AppData\\Local\\Temp\\velmora_update_1234567890\\Velmora\\"
        "chapter3_windows\\data.win";
    UpdaterWindow w(BuildsUrls{}, game_, host_, {});
    QVERIFY(show_active(w));
    w.show_checking();  // a page before, whose widgets must not be read
    if (page == "error") {
      w.show_error("Не удалось установить обновление", "Не удалось заменить " + path + ": отказано в доступе");
    } else if (page == "update, progress") {
      w.start_update();
      w.set_progress(30, "Скачивание патча перевода...");
    } else if (page != "checking") {
      open_page(w, page);
    }

    QStringList expected{"Window: Обновление перевода от Velmora", "Graphic: Эмблема Velmora"};
    // The layout shows a new page's texts when the event loop comes round.
    QCoreApplication::processEvents();
    QCOMPARE(readable_tree(w), expected + items);

    // The focused button carries the page's text; the other button nothing.
    QCOMPARE(focused_button(), focused);
    QAccessibleInterface* focus = interface_of(QApplication::focusWidget());
    QVERIFY(focus->state().focused);
    QCOMPARE(focus->role(), QAccessible::Button);
    QCOMPARE(focus->text(QAccessible::Description), announced);
    for (int i = 0; i < w.button_layout()->count(); ++i) {
      QWidget* b = w.button_layout()->itemAt(i)->widget();
      if (b && b != QApplication::focusWidget()) QCOMPARE(interface_of(b)->text(QAccessible::Description), QString());
    }
    if (!progress.isEmpty()) {
      QCOMPARE(interface_of(w.progress())->text(QAccessible::Description), progress);
    }
    // The separator is drawn only: hidden from screen readers (so not in the
    // tree above), no stop for the focus.
    QAccessibleInterface* separator = interface_of(w.separator());
    QCOMPARE(separator->role(), QAccessible::Separator);
    QVERIFY(separator->state().invisible);
    QVERIFY(!separator->state().focusable);
    // No text meant to be read carries a break point of a long path, though
    // the label shows them.
    for (const QString& text : every_accessible_text(interface_of(&w))) {
      QVERIFY2(!text.contains(QChar(0x200B)), qPrintable(text));
    }
    if (page == "error") {
      auto* details = qobject_cast<QLabel*>(w.content_layout()->itemAt(1)->widget());
      QVERIFY(details->text().contains(QChar(0x200B)));
    }
  }

  void escapingFailureOfAJobIsShown() {
    WindowJobs jobs{[](JobContext&) { throw std::runtime_error("сбой проверки"); }, {}};
    {
      UpdaterWindow w(BuildsUrls{}, game_, host_, std::move(jobs));
      w.show_checking();
      w.check_worker();
      std::optional<WindowEvent> e;
      while (!(e = w.context().events.try_take())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      QCOMPARE(*e, WindowEvent::error("Не удалось проверить обновление", "сбой проверки"));
    }
  }

  // A pass over the event queue ends on a busy machine too. Qt's Windows
  // dispatcher starts a 10 ms timer when a wake-up for posted events comes
  // in during a pass, and skipped that timer's messages within the pass:
  // where each round of the pass took longer than the timer's interval (as
  // under Wine, which gives the processor away in every PeekMessage that
  // finds nothing), a new timer message was always waiting, and the pass
  // never ended. Here this thread shares one processor with threads that
  // never wait, so that each round takes that long; a watchdog interrupts a
  // pass that has not ended in 10 s.
  void aPassOverTheQueueEndsOnABusyMachine() {
    QObject receiver;
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    std::atomic<bool> interrupted{false};
    {
      testing_support::BusyProcessor busy(8);
      QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
      std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended_cv.wait_for(lock, std::chrono::seconds(10), [&] { return ended; })) {
          interrupted = true;
          dispatcher->interrupt();
        }
      });
      // The wake-up's message is in the queue when the pass starts; the
      // event itself goes out first thing in the pass.
      QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
      QCoreApplication::processEvents();
      {
        std::lock_guard lock(mutex);
        ended = true;
      }
      ended_cv.notify_all();
      watchdog.join();
    }
    QVERIFY2(!interrupted, "the pass over the event queue had not ended after 10 s");
  }

  // A nudge ends the event loop's waiting pass at every interval, so that
  // the loop goes on to the next one; on Windows itself there is none.
  void aNudgeEndsEveryPassOfTheEventLoop() {
    QVERIFY(!updater::EventLoopNudge(false).active());

    // The dispatcher says "awake" as each pass starts and after each wait.
    // An idle loop does so two or three times in the span (measured beside
    // it once; not here, as a loop without a nudge may never end under Wine,
    // whose spinning pass this suite has shown).
    int passes = 0;
    updater::EventLoopNudge nudge(true, std::chrono::milliseconds(50));
    QVERIFY(nudge.active());
    auto counting = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++passes; });
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(600), &loop, &QEventLoop::quit);
    loop.exec();
    disconnect(counting);
    // About 12 nudges in the span, each ending a pass.
    QVERIFY2(passes >= 8, qPrintable(QString("%1 passes").arg(passes)));
  }

 private:
  std::unique_ptr<testing_support::TempDir> dir_;
  fs::path game_;
  Host host_;
  std::unique_ptr<updater::EventLoopNudge> nudge_;
};

// The include that follows brings in the meta-object code for the class. It is needed because a
// Q_OBJECT class is declared in a source file here, and it has to come after the class it
// describes.
VELMORA_QTEST_MAIN(UpdaterWindowTest)
#include "updater_window_test.moc"
