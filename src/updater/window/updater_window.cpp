#include "updater_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "update_protocol/cancel.h"
#include "update_protocol/versions.h"
#include "updater/window/event_loop_nudge.h"
#include "updater/window/page_accessibility.h"
#include "updater/window/page_text.h"
#include "updater/window/update_job.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

const char* const BANNER_RESOURCE = ":/img/resources/preview.png";
const char* const FONT_FAMILY = "Segoe UI";
constexpr int POLL_INTERVAL_MS = 50;
// The names by which a screen reader calls the banner and the progress bar.
constexpr std::string_view BANNER_NAME = "Эмблема Velmora";
constexpr std::string_view PROGRESS_NAME = "Ход обновления";

// The length is passed along because a string_view need not end in a null character.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString q(const std::string& text) { return QString::fromStdString(text); }

// The selector names one object, so the background does not spread to the child widgets. It must
// match the object name that the constructor gives central_.
QString central_sheet() { return QString("QWidget#updaterCentral { background-color: %1; }").arg(q(BACKGROUND)); }

QString label_sheet(bool muted) { return QString("color: %1;").arg(q(muted ? MUTED : TEXT)); }

const char* const SECONDARY_SHEET =
    "QPushButton { color: #282828; background-color: #e1e1e1; border: 1px solid #8a8a8a; padding: 2px 12px;}"
    "QPushButton:hover { background-color: #d3d3d3; }"
    "QPushButton:pressed { background-color: #c4c4c4; }";

// Only the resting colour comes from ACCENT. The hover, pressed and border shades are written out,
// so a new accent needs them adjusted by hand.
QString primary_sheet() {
  return QString(
             "QPushButton { color: #10211f; background-color: %1; border: 1px solid #008f82; padding: 2px 12px; "
             "font-weight: 600;}"
             "QPushButton:hover { background-color: #12cdbb; }"
             "QPushButton:pressed { background-color: #00b5a5; }"
             "QPushButton:disabled { color: #777777; background-color: #d8d8d8; border-color: #aaaaaa; }")
      .arg(q(ACCENT));
}

QString progress_sheet() {
  return QString(
             "QProgressBar { border: 1px solid #a0a0a0; background: white; }QProgressBar::chunk { background: %1; }")
      .arg(q(ACCENT));
}

// The button bar's sheet adds a focus mark to the buttons' own sheets: a
// dotted rectangle inside the focused button, as Windows draws one. A button
// sheet with a border replaces the style's focus rectangle by the sheet's
// outline, of which the buttons' sheets have none; a rule for the focused
// state alone leaves an unfocused button as it was.
QString focus_mark_sheet() { return QString("QPushButton:focus { outline: 1px dotted %1; }").arg(q(TEXT)); }

// A push button that Return and Enter press when it has the focus, as in a
// Windows dialog. A QPushButton takes them only as the default button or
// inside a QDialog (autoDefault), so in this main window a focused "Закрыть"
// or "Отмена" ignored them. A held key presses once, as Space does: its
// repeats must not press the next page's button (the update page's "Отмена").
class WizardButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) == Qt::NoModifier) {
      if (!event->isAutoRepeat()) click();
      event->accept();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

// The base class needs the application, so it is made before the base.
QWidget* no_parent(QApplication*) { return nullptr; }

}  // namespace

// Qt's own texts (the buttons of its dialogs: "Показать подробности...")
// in Russian, from the translation compiled into the program; installed once
// per application.
void install_russian_translation(QApplication* app) {
  if (app->property("velmora_translated").toBool()) return;
  auto* translator = new QTranslator(app);
  if (translator->load(QStringLiteral(":/translations/qtbase_ru.qm"))) {
    QApplication::installTranslator(translator);
  } else {
    delete translator;
  }
  app->setProperty("velmora_translated", true);
}

QApplication* ensure_application() {
  QCoreApplication* running = QCoreApplication::instance();
  if (auto* gui = qobject_cast<QApplication*>(running)) {
    install_russian_translation(gui);
    return gui;
  }
  if (running) throw std::logic_error("a non-GUI Qt application is already running");
  // Qt keeps references to argc and argv for the application's whole life.
  static std::string title(APP_TITLE);
  static int argc = 1;
  static char* argv[] = {title.data(), nullptr};
  auto* app = new QApplication(argc, argv);  // deliberately kept until the process ends
  install_russian_translation(app);
  return app;
}

// Splits the spare room evenly: an area 100 pixels wider than the window puts it 50 pixels from
// the area's left edge. An area smaller than the window gives the area's own corner, so the title
// bar does not start above or left of it.
QPoint centred_origin(const QRect& area) {
  return {area.x() + std::max(0, (area.width() - WINDOW_WIDTH) / 2),
          area.y() + std::max(0, (area.height() - WINDOW_HEIGHT) / 2)};
}

UpdaterWindow::UpdaterWindow(const BuildsUrls& urls, const fs::path& game_dir, const Host& host, WindowJobs jobs,
                             bool wrapper_mode)
    : QMainWindow(no_parent(ensure_application())),
      app_(qobject_cast<QApplication*>(QCoreApplication::instance())),
      jobs_(std::move(jobs)),
      wrapper_mode_(wrapper_mode) {
  install_page_accessibility();
  ctx_.host = host;
  ctx_.urls = urls;
  ctx_.game_dir = game_dir;
  load_versions(ctx_);

  const QIcon icon(q(APP_ICON_RESOURCE));
  QApplication::setApplicationName(q(APP_TITLE));
  QApplication::setWindowIcon(icon);
  setWindowTitle(q(APP_TITLE));
  setWindowIcon(icon);

  setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);

  central_ = new QWidget(this);
  central_->setObjectName("updaterCentral");
  central_->setStyleSheet(central_sheet());
  setCentralWidget(central_);

  // The banner at its natural size from its left edge; the label is 6
  // pixels narrower than the picture, which cuts off its right edge.
  preview_ = new QLabel(central_);
  preview_->setPixmap(QPixmap(BANNER_RESOURCE));
  preview_->setScaledContents(false);
  preview_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  preview_->setGeometry(0, 0, 171, 351);
  preview_->setAccessibleName(q(BANNER_NAME));

  separator_ = new DecorativeLine(central_);
  separator_->setFrameShape(QFrame::HLine);
  separator_->setFrameShadow(QFrame::Sunken);
  separator_->setGeometry(0, 350, WINDOW_WIDTH, 3);

  content_ = new QWidget(central_);
  content_->setGeometry(184, 12, 329, 326);
  content_layout_ = new QVBoxLayout(content_);
  content_layout_->setContentsMargins(0, 0, 0, 0);
  content_layout_->setSpacing(8);

  button_bar_ = new QWidget(central_);
  button_bar_->setGeometry(19, 360, 494, 32);
  button_bar_->setStyleSheet(focus_mark_sheet());
  button_layout_ = new QHBoxLayout(button_bar_);
  button_layout_->setContentsMargins(0, 0, 0, 0);
  button_layout_->setSpacing(10);

  timer_ = new QTimer(this);
  timer_->setInterval(POLL_INTERVAL_MS);
  connect(timer_, &QTimer::timeout, this, &UpdaterWindow::poll_events);
}

UpdaterWindow::~UpdaterWindow() {
  // The flag comes before the joins; otherwise the window would wait for a whole download to
  // finish. It is set here too, for an event loop that ended without closeEvent.
  ctx_.cancel_event.set();
  for (std::thread& worker : workers_) {
    // Destroying a thread that is still joinable would end the process.
    if (worker.joinable()) worker.join();
  }
}

// The timer and the page are ready before a job starts. Events posted before exec begins wait in
// the queue until the first tick.
int UpdaterWindow::run(bool patch_immediately) {
  timer_->start();
  show_window();
  if (patch_immediately) {
    start_update();
  } else {
    show_checking();
    // When this job reports success, handle either calls start_update or shows that nothing is
    // newer.
    check_worker();
  }
  EventLoopNudge nudge;
  return QApplication::exec();
}

int UpdaterWindow::run_recovery() {
  timer_->start();
  show_window();
  // No job starts here: the page's first button leads to start_recovery, and its second closes the
  // window.
  show_recovery_intro();
  EventLoopNudge nudge;
  return QApplication::exec();
}

// ------------------------------------------------------------- page builders

void UpdaterWindow::clear() {
  for (QLayout* layout : {static_cast<QLayout*>(content_layout_), static_cast<QLayout*>(button_layout_)}) {
    // takeAt hands over the item, so the layout shrinks until it returns null. Spacers and
    // stretches are items without a widget.
    while (QLayoutItem* item = layout->takeAt(0)) {
      if (QWidget* widget = item->widget()) {
        // Hidden now so that it is never painted again; destroyed when control
        // returns to the event loop (it may be the button being clicked).
        widget->hide();
        widget->deleteLater();
      }
      // Deleting the item leaves its widget alone, which is why the widget is dealt with first.
      delete item;
    }
  }
  // These point at widgets that are about to be destroyed. Null tells set_progress and handle that
  // the current page has no progress to show.
  status_ = nullptr;
  progress_ = nullptr;
  percent_ = nullptr;
}

QLabel* UpdaterWindow::heading(const QString& text) {
  auto* widget = new PageText(true, content_);
  // Texts are shown as they are: an error message with "<...>" in it is not markup.
  widget->setTextFormat(Qt::PlainText);
  widget->setText(text);
  QFont font(FONT_FAMILY, 14);
  font.setWeight(QFont::DemiBold);
  widget->setFont(font);
  widget->setWordWrap(true);
  widget->setStyleSheet(label_sheet(false));
  content_layout_->addWidget(widget);
  return widget;
}

QLabel* UpdaterWindow::label(const QString& text, bool muted) {
  auto* widget = new PageText(false, content_);
  widget->setTextFormat(Qt::PlainText);
  widget->setText(text);
  widget->setFont(QFont(FONT_FAMILY, 10));
  widget->setWordWrap(true);
  widget->setStyleSheet(label_sheet(muted));
  content_layout_->addWidget(widget);
  return widget;
}

void UpdaterWindow::buttons(const QString& primary_text, Command primary_command, const QString& secondary_text,
                            Command secondary_command) {
  if (!secondary_text.isEmpty()) {
    auto* secondary = new WizardButton(secondary_text, button_bar_);
    secondary->setMinimumWidth(80);
    secondary->setFixedHeight(24);
    secondary->setStyleSheet(SECONDARY_SHEET);
    connect(secondary, &QPushButton::clicked, this, [command = std::move(secondary_command)] {
      if (command) command();
    });
    button_layout_->addWidget(secondary);
  }
  button_layout_->addStretch();
  auto* primary = new WizardButton(primary_text, button_bar_);
  primary->setMinimumWidth(80);
  primary->setFixedHeight(24);
  primary->setStyleSheet(primary_sheet());
  primary->setDefault(true);
  connect(primary, &QPushButton::clicked, this, [command = std::move(primary_command)] {
    if (command) command();
  });
  button_layout_->addWidget(primary);
  // A layout shows new children of a visible window only later; focus given
  // to a button that is still hidden would be lost when the window is
  // activated, so show the buttons now.
  for (int i = 0; i < button_layout_->count(); ++i) {
    if (QWidget* widget = button_layout_->itemAt(i)->widget()) widget->show();
  }
  // Set before the focus moves, so that the focus event already carries it.
  set_accessible_description(primary, page_spoken_text());
  primary->setFocus();
}

QString UpdaterWindow::page_spoken_text() const {
  QStringList texts;
  for (int i = 0; i < content_layout_->count(); ++i) {
    auto* text = qobject_cast<PageText*>(content_layout_->itemAt(i)->widget());
    // The moving status and percent are the progress bar's to tell.
    if (text && text != status_ && text != percent_) texts << text->text();
  }
  return spoken_text(texts);
}

void UpdaterWindow::show_window() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the substitute area is exactly as large as the window, which makes
  // the origin 0, 0.
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
  move(centred_origin(area));
  showNormal();
  raise();
  activateWindow();
}

// --------------------------------------------------------------------- pages

void UpdaterWindow::show_checking() {
  clear();
  heading("Проверка версии перевода");
  label("Получаем список актуальных версий...", true);
  content_layout_->addStretch();
  buttons("Отмена", [this] { close(); });
}

void UpdaterWindow::start_update() {
  if (updating_) return;
  updating_ = true;
  clear();
  heading("Установка обновления");
  label("Ваша версия: " + q(ctx_.local_version) + "\nАктуальная версия: " + q(ctx_.latest_version), true);
  content_layout_->addSpacing(14);
  QLabel* status = label("Подготовка обновления...");
  auto* progress = new QProgressBar(content_);
  progress->setRange(0, 100);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress->setFixedHeight(20);
  progress->setStyleSheet(progress_sheet());
  progress->setAccessibleName(q(PROGRESS_NAME));
  set_accessible_description(progress, readable_text(status->text()));
  content_layout_->addWidget(progress);
  QLabel* percent = label("0%", true);
  percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  content_layout_->addStretch();
  // Known before the buttons, whose spoken text leaves these moving parts out.
  status_ = status;
  progress_ = progress;
  percent_ = percent;
  buttons("Отмена", [this] { close(); });
  update_worker();
}

void UpdaterWindow::show_updated() {
  updating_ = false;
  clear();
  heading("Обновление установлено");
  label("Перевод обновлён до версии " + q(ctx_.local_version) + ".");
  content_layout_->addStretch();
  buttons(
      "Запустить игру", [this] { launch_and_close(); }, "Закрыть", [this] { close(); });
}

void UpdaterWindow::show_up_to_date() {
  updating_ = false;
  clear();
  heading("Установлена последняя версия");
  label("Версия перевода: " + q(ctx_.local_version), true);
  content_layout_->addStretch();
  buttons("Закрыть", [this] { close(); });
}

// Shows failed jobs as well as a failed game launch, where no job was running. It offers no retry,
// only closing.
void UpdaterWindow::show_error(const QString& heading_text, const QString& details) {
  updating_ = false;
  clear();
  heading(heading_text);
  // A message often names a long path, which has no blank to break at.
  label(QString::fromStdString(with_path_break_points(details.toStdString())), true);
  content_layout_->addStretch();
  buttons("Закрыть", [this] { close(); });
}

void UpdaterWindow::show_recovery_intro() {
  clear();
  heading("Перевод слетел после обновления");
  label("После обновления DELTARUNE русификатор Velmora был сброшен, и игра запустилась без перевода.");
  label("Установить перевод заново?", true);
  content_layout_->addStretch();
  buttons(
      "Установить заново", [this] { start_recovery(); }, "Отмена", [this] { close(); });
}

// ------------------------------------------------------ commands and events

void UpdaterWindow::start_recovery() {
  // Once a job runs, its install makes new backups: deleting backups then
  // would lose the game's untranslated files.
  if (updating_) return;
  // The job deletes the backups that the game update outdated, under the
  // game folder's lock.
  ctx_.force_patch = true;
  // The job reads force_patch on its own thread, so the flag has to be set before this call starts
  // it.
  start_update();
}

void UpdaterWindow::launch_and_close() {
  if (wrapper_mode_) {
    // The caller starts the game.
    relaunch_game_ = true;
    close();
    return;
  }
  // One start at a time: the window closes on "game_started", or the error
  // page replaces this one.
  if (starting_game_) return;
  starting_game_ = true;
  start_job(start_game_worker, LAUNCH_FAILED_HEADING);
}

void UpdaterWindow::set_progress(std::optional<int> value, const QString& text) {
  if (status_) status_->setText(text);
  // The bar's description follows the status line, for a screen reader.
  if (progress_) set_accessible_description(progress_, readable_text(text));
  if (!value) {
    // A range of 0..0 makes the bar a busy indicator without a fill level.
    if (progress_) progress_->setRange(0, 0);
    if (percent_) percent_->setText(QString());
    return;
  }
  const int shown = std::clamp(*value, 0, 100);
  if (progress_) {
    progress_->setRange(0, 100);
    progress_->setValue(shown);
  }
  if (percent_) percent_->setText(QString::number(shown) + "%");
}

void UpdaterWindow::poll_events() {
  // A closed window must not build new pages or start an install from an event that was still
  // queued.
  if (closed_) return;
  // Everything queued is handled now, in order.
  while (std::optional<WindowEvent> event = ctx_.events.try_take()) handle(*event);
}

void UpdaterWindow::handle(const WindowEvent& event) {
  if (event.kind == KIND_CHECK_COMPLETE) {
    if (update_protocol::is_newer(ctx_.latest_version, ctx_.local_version)) {
      start_update();
    } else {
      show_up_to_date();
    }
  } else if (event.kind == KIND_PROGRESS) {
    set_progress(event.value, q(event.text));
  } else if (event.kind == KIND_UPDATED) {
    if (progress_) {
      progress_->setRange(0, 100);
      progress_->setValue(100);
    }
    ctx_.local_version = ctx_.latest_version;
    show_updated();
  } else if (event.kind == KIND_UP_TO_DATE) {
    show_up_to_date();
  } else if (event.kind == KIND_CANCELLED) {
    close();
  } else if (event.kind == KIND_ERROR) {
    show_error(q(event.heading), q(event.details));
  } else if (event.kind == KIND_GAME_STARTED) {
    close();
  }
}

void UpdaterWindow::keyPressEvent(QKeyEvent* event) {
  // Escape closes the window as its close button does (and as Escape closes
  // a Windows dialog): through closeEvent, so a running update is cancelled.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
  // Closing does not wait for a job: it only asks it to stop, and the destructor does the waiting.
  // With the timer stopped, whatever the job still posts goes unread.
  closed_ = true;
  ctx_.cancel_event.set();
  timer_->stop();
  event->accept();
}

void UpdaterWindow::check_worker() { start_job(jobs_.check, CHECK_FAILED_HEADING); }

void UpdaterWindow::update_worker() { start_job(jobs_.update, UPDATE_FAILED_HEADING); }

void UpdaterWindow::start_job(const JobBody& body, std::string_view failure_heading) {
  // The lambda copies the body but uses this window's ctx_, which is valid because the destructor
  // joins the thread before the members go. A finished thread stays in workers_ until then.
  workers_.emplace_back([this, body, failure_heading] {
    // A job reports its own failures; this is the last line, so that nothing
    // escapes a thread (which would end the process).
    try {
      // An empty body posts nothing, so the page on screen stays until the user closes it.
      if (body) body(ctx_);
    } catch (const update_protocol::UpdateCancelled&) {
      ctx_.events.put(WindowEvent::of(KIND_CANCELLED));
    } catch (const std::exception& e) {
      ctx_.events.put(WindowEvent::error(std::string(failure_heading), e.what()));
    } catch (...) {
      // Something that is not a std::exception has no message, so the page shows the heading
      // alone.
      ctx_.events.put(WindowEvent::error(std::string(failure_heading), std::string()));
    }
  });
}

// ------------------------------------------------------------------ helpers

int run_update_window(const BuildsUrls& urls, const fs::path& game_dir, const Host& host, WindowJobs jobs,
                      bool patch_immediately, bool wrapper_mode, bool* relaunch_game) {
  ensure_application();
  int result = 0;
  bool relaunch = false;
  {
    UpdaterWindow window(urls, game_dir, host, std::move(jobs), wrapper_mode);
    result = window.run(patch_immediately);
    relaunch = window.relaunch_game();
  }  // the workers are joined here
  if (relaunch_game) *relaunch_game = relaunch;
  return result;
}

bool run_wrapper_window(const BuildsUrls& urls, const fs::path& game_dir, const Host& host) {
  bool relaunch = false;
  run_update_window(urls, game_dir, host, update_jobs(), true, true, &relaunch);
  return relaunch;
}

int run_recovery_window(const BuildsUrls& urls, const fs::path& game_dir, const Host& host, WindowJobs jobs) {
  ensure_application();
  UpdaterWindow window(urls, game_dir, host, std::move(jobs));
  return window.run_recovery();
}

}  // namespace updater
