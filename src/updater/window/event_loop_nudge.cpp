/*
 * A helper thread interrupts the GUI thread's event dispatcher and wakes that thread once per
 * interval, until the destructor sets stop_ and joins it.
 */
#include "event_loop_nudge.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include "platform/system.h"

namespace updater {

EventLoopNudge::EventLoopNudge() : EventLoopNudge(platform::running_under_wine()) {}

EventLoopNudge::EventLoopNudge(bool active, std::chrono::milliseconds interval) {
  if (!active) return;
  QCoreApplication* app = QCoreApplication::instance();
  QAbstractEventDispatcher* dispatcher = app ? QAbstractEventDispatcher::instance(app->thread()) : nullptr;
  // Without an application or dispatcher no thread starts, and active() stays false.
  if (!dispatcher) return;
  thread_ = std::thread([this, dispatcher, interval] { run(dispatcher, interval); });
}

EventLoopNudge::~EventLoopNudge() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the notification cannot fall between run()'s check of stop_ and its
    // wait.
    stop_ = true;
  }
  stop_requested_.notify_all();
  // The mutex must be released by now: run() retakes it to see stop_ and return.
  if (thread_.joinable()) thread_.join();
}

void EventLoopNudge::run(QAbstractEventDispatcher* dispatcher, std::chrono::milliseconds interval) {
  std::unique_lock lock(mutex_);
  // The dispatcher lives as long as the application, which outlives the
  // nudge; interrupt() may be called from any thread.
  while (!stop_requested_.wait_for(lock, interval, [this] { return stop_; })) {
    dispatcher->interrupt();
    gui_thread_.wake();
  }
}

}  // namespace updater
