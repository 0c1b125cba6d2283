#pragma once
// The update wizard: one fixed-size window with a banner on the left, a
// content column, a separator and a button bar, and the pages built in it.
// Background work runs on worker threads and reaches the window only through
// its event queue, which the GUI thread drains every 50 ms.

#include <QLabel>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QProgressBar>
#include <QRect>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "updater/entry/check_latest.h"
#include "updater/window/job_context.h"
#include "updater/window/window_constants.h"

class QApplication;
class QCloseEvent;
class QFrame;
class QHBoxLayout;
class QKeyEvent;
class QTimer;
class QVBoxLayout;

namespace updater {

// The GUI application of the process: the running one, else a new one whose
// argument list is APP_TITLE alone (kept until the process ends). Throws
// std::logic_error when a non-GUI Qt application is running.
QApplication* ensure_application();

// Top-left corner of a WINDOW_WIDTH x WINDOW_HEIGHT window centred in `area`
// (rounding down); the area's own corner when it is smaller than the window.
QPoint centred_origin(const QRect& area);

class UpdaterWindow : public QMainWindow {
  Q_OBJECT

 public:
  using Command = std::function<void()>;

  // Builds the frame and reads the installed and newest known versions from
  // the settings file (load_versions); shows nothing and starts nothing. The
  // jobs run on `host` (the context's copy). Makes the GUI application when
  // none is running.
  UpdaterWindow(const BuildsUrls& urls, const std::filesystem::path& game_dir, const Host& host, WindowJobs jobs,
                bool wrapper_mode = false);
  // Sets the cancel event and waits for the worker threads, so the process
  // never ends in the middle of a job.
  ~UpdaterWindow() override;

  // Update mode: the update page and job at once when `patch_immediately`,
  // else the checking page and the check job. Runs the event loop until the
  // window has closed and returns its result (0).
  int run(bool patch_immediately);
  // Recovery mode: the recovery intro page, then the event loop as in run().
  int run_recovery();

  // Page builders (GUI thread only).
  void clear();
  QLabel* heading(const QString& text);
  QLabel* label(const QString& text, bool muted = false);
  // The primary button takes the keyboard focus; its accessible description
  // is the page's spoken text (the content column's texts, without the update
  // page's moving status and percent), which a screen reader reads with it.
  void buttons(const QString& primary_text, Command primary_command, const QString& secondary_text = {},
               Command secondary_command = {});
  void show_window();

  // Pages.
  void show_checking();
  void start_update();
  void show_updated();
  void show_up_to_date();
  void show_error(const QString& heading, const QString& details);
  void show_recovery_intro();

  // Button commands and event handling.
  void start_recovery();
  // In wrapper mode sets relaunch_game and closes, the caller starts the game;
  // otherwise starts the game on a worker (start_game_worker) and closes on
  // its "game_started", or shows its error page.
  void launch_and_close();
  void set_progress(std::optional<int> value, const QString& text);
  void poll_events();

  // Start the check job and the update job on threads of their own.
  void check_worker();
  void update_worker();

  // State shared with the workers (events, cancel_event, versions, force_patch).
  JobContext& context() { return ctx_; }
  bool closed() const { return closed_; }
  bool updating() const { return updating_; }
  bool wrapper_mode() const { return wrapper_mode_; }
  bool relaunch_game() const { return relaunch_game_; }

  // The frame.
  QApplication* app() const { return app_; }
  QWidget* central() const { return central_; }
  QLabel* preview() const { return preview_; }
  QFrame* separator() const { return separator_; }
  QWidget* content() const { return content_; }
  QVBoxLayout* content_layout() const { return content_layout_; }
  QWidget* button_bar() const { return button_bar_; }
  QHBoxLayout* button_layout() const { return button_layout_; }
  QTimer* timer() const { return timer_; }
  // The moving parts of the update page; null on every other page.
  QLabel* status() const { return status_; }
  QProgressBar* progress() const { return progress_; }
  QLabel* percent() const { return percent_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Escape closes the window, as its close button does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString page_spoken_text() const;
  void handle(const WindowEvent& event);
  void start_job(const JobBody& body, std::string_view failure_heading);

  QApplication* app_;
  JobContext ctx_;
  WindowJobs jobs_;
  bool closed_ = false;
  bool updating_ = false;
  bool wrapper_mode_;
  bool relaunch_game_ = false;
  bool starting_game_ = false;  // the game-start worker was started

  QWidget* central_ = nullptr;
  QLabel* preview_ = nullptr;
  QFrame* separator_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  QWidget* button_bar_ = nullptr;
  QHBoxLayout* button_layout_ = nullptr;
  QTimer* timer_ = nullptr;
  QPointer<QLabel> status_;
  QPointer<QProgressBar> progress_;
  QPointer<QLabel> percent_;

  // Joined by the destructor; declared last so the state above outlives them.
  std::vector<std::thread> workers_;
};

// Runs an update window (installing at once when `patch_immediately`) until
// it closes and its workers have ended; returns the event loop's result and
// tells whether the user chose to start the game in wrapper mode.
int run_update_window(const BuildsUrls& urls, const std::filesystem::path& game_dir, const Host& host, WindowJobs jobs,
                      bool patch_immediately, bool wrapper_mode, bool* relaunch_game = nullptr);

// The launcher wrapper's window: installs at once in wrapper mode with the
// real update job; true when the player chose "Запустить игру".
bool run_wrapper_window(const BuildsUrls& urls, const std::filesystem::path& game_dir, const Host& host);

// Runs a recovery window until it closes and its workers have ended.
int run_recovery_window(const BuildsUrls& urls, const std::filesystem::path& game_dir, const Host& host,
                        WindowJobs jobs);

}  // namespace updater
